#!/usr/bin/env bash
# HTTP benchmark on loopback: requests per second and p50/p99 latency of the
# health check (the HTTP floor) and of rendered pages, side by side in one run.
# Bounded: a few seconds per address, 2 threads, 8 connections.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
duree=${BENCH_DUREE:-5s}

. bench/serveur.sh

mesurer() {  # name path [extra wrk args]
  local nom=$1 chemin=$2; shift 2
  wrk -t2 -c8 -d"$duree" --latency "$@" "http://127.0.0.1:$port$chemin" >"$data/wrk.txt"
  local rps p50 p99
  rps=$(awk '/Requests\/sec/ {print $2}' "$data/wrk.txt")
  p50=$(awk '$1=="50%" {print $2}' "$data/wrk.txt")
  p99=$(awk '$1=="99%" {print $2}' "$data/wrk.txt")
  printf '%-28s %12s %10s %10s\n' "$nom" "$rps" "$p50" "$p99"
  echo "$rps" >"$data/${nom//[^a-z0-9]/_}.rps"
}

# A signed-in session: the initial administrator, its forced password change done.
. bench/session_admin.sh

# A refused sign-in takes as long for a name that exists as for one that does not
# (three tries each: five failures would lock the account).
connexion_refusee() {  # username -> seconds of the median try
  local j=$data/anonyme t
  for _ in 1 2 3; do
    rm -f "$j"
    t=$(curl -s -c "$j" -b "$j" "http://127.0.0.1:$port/login" | jeton)
    curl -s -o /dev/null -w '%{time_total}\n' -c "$j" -b "$j" --data-urlencode "csrf_token=$t" \
      --data-urlencode "username=$1" --data-urlencode "password=mauvais" "http://127.0.0.1:$port/login"
  done | sort -n | sed -n 2p
}
printf 'refused sign-in, existing name: %ss, unknown name: %ss\n' "$(connexion_refusee admin)" "$(connexion_refusee personne-inconnue)"

printf '%-28s %12s %10s %10s\n' "address" "req/s" "p50" "p99"
wrk -t1 -c2 -d1s "http://127.0.0.1:$port/" >/dev/null  # warm the template caches
mesurer healthz /healthz
mesurer "page /login" /login
mesurer "signed-in page /" / -H "Cookie: $cookie"
awk -v a="$(cat "$data/healthz.rps")" -v b="$(cat "$data/page__login.rps")" -v c="$(cat "$data/signed_in_page__.rps")" \
  'BEGIN { printf "rendered page / health check: %.2f\nsigned-in page / health check: %.2f\n", b / a, c / a }'

echo
./bench/connexions.sh "$build"

# Programs of the other benchmarks, if any were built. The large organisation's runs on both
# databases: PostgreSQL on the tests' throw-away server, unless SOLVENAR_TEST_PG names one.
(
  if [ -z "${SOLVENAR_TEST_PG:-}" ]; then
    eval "$(./scripts/pg-test-server.sh start)"
    trap './scripts/pg-test-server.sh stop "$SOLVENAR_TEST_PG_DIR"' EXIT
  fi
  for b in "$build"/*_bench; do
    [ -x "$b" ] || continue
    echo
    echo "== $(basename "$b")"
    "$b"
  done
)
