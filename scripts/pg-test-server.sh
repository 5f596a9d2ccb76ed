#!/usr/bin/env bash
# Starts a throw-away PostgreSQL server for the tests and prints the lines to
# export: SOLVENAR_TEST_PG (libpq key=value form) and SOLVENAR_TEST_PG_DIR.
# Usage: eval "$(scripts/pg-test-server.sh start)"; scripts/pg-test-server.sh stop "$dir"
set -euo pipefail

pgbin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[ -n "$pgbin" ] || { echo "echo 'PostgreSQL introuvable' >&2"; exit 1; }

as_pg() {
  # initdb refuses to run as root: run the server as the postgres account then.
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

case "${1:-}" in
  start)
    dir=$(mktemp -d /tmp/solvenar-pg.XXXXXX)
    chmod 755 "$dir"
    [ "$(id -u)" -eq 0 ] && chown postgres: "$dir"
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
    as_pg "$pgbin/initdb" -D "$dir/data" -U solvenar --auth=trust -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1
    as_pg "$pgbin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
      -o "-k $dir -p $port -h 127.0.0.1 -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=300" \
      start >/dev/null
    echo "export SOLVENAR_TEST_PG='host=127.0.0.1 port=$port user=solvenar dbname=postgres'"
    echo "export SOLVENAR_TEST_PG_DIR='$dir'"
    ;;
  stop)
    dir="${2:?}"
    as_pg "$pgbin/pg_ctl" -D "$dir/data" -m immediate stop >/dev/null 2>&1 || true
    rm -rf "$dir"
    ;;
  *)
    echo "usage: $0 start|stop DIR" >&2
    exit 2
    ;;
esac
