#!/usr/bin/env bash
# Starts the stand-ins of the outside services on loopback for the tests and
# prints the lines to export:
#   SMTP (scripts/smtp-test-server.py: STARTTLS, clear and wrong-name listeners),
#   S3 (npm s3rver, credentials S3RVER/S3RVER), SES v2 (npm aws-ses-v2-local,
#   credentials AKIDSOLVENAR/secret-ses). Neither AWS stand-in checks request
#   signatures: each sits behind scripts/aws-test-proxy.py, which does.
# Usage: eval "$(scripts/stand-ins.sh start)"; scripts/stand-ins.sh stop "$SOLVENAR_TEST_STAND_INS_DIR"
set -euo pipefail
cd "$(dirname "$0")/.."

port_libre() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

attendre() {  # attendre DESCRIPTION COMMAND...
  local quoi=$1
  shift
  for _ in $(seq 1 150); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.2
  done
  echo "echo '[stand-ins] $quoi ne démarre pas' >&2; exit 1"
  exit 1
}

case "${1:-}" in
  start)
    dir=$(mktemp -d /tmp/solvenar-stand-ins.XXXXXX)
    mkdir -p "$dir/smtp" "$dir/s3"

    setsid /usr/bin/python3 scripts/smtp-test-server.py "$dir/smtp" >"$dir/smtp.log" 2>&1 </dev/null &
    echo $! >"$dir/smtp.pid"

    s3_port=$(port_libre)
    setsid node node_modules/s3rver/bin/s3rver.js -d "$dir/s3" -a 127.0.0.1 -p "$s3_port" --silent \
      >"$dir/s3.log" 2>&1 </dev/null &
    echo $! >"$dir/s3.pid"
    s3_proxy=$(port_libre)
    setsid /usr/bin/python3 scripts/aws-test-proxy.py "$s3_proxy" "http://127.0.0.1:$s3_port" s3 S3RVER:S3RVER \
      >"$dir/s3-proxy.log" 2>&1 </dev/null &
    echo $! >"$dir/s3-proxy.pid"

    ses_port=$(port_libre)
    setsid node node_modules/aws-ses-v2-local/dist/cli.js --host 127.0.0.1 --port "$ses_port" \
      >"$dir/ses.log" 2>&1 </dev/null &
    echo $! >"$dir/ses.pid"
    ses_proxy=$(port_libre)
    setsid /usr/bin/python3 scripts/aws-test-proxy.py "$ses_proxy" "http://127.0.0.1:$ses_port" ses \
      AKIDSOLVENAR:secret-ses >"$dir/ses-proxy.log" 2>&1 </dev/null &
    echo $! >"$dir/ses-proxy.pid"

    attendre "le serveur SMTP" test -f "$dir/smtp/pret.json"
    attendre "s3rver" curl -s -o /dev/null "http://127.0.0.1:$s3_port/"
    attendre "aws-ses-v2-local" curl -sf "http://127.0.0.1:$ses_port/health-check"
    attendre "le mandataire S3" curl -s -o /dev/null "http://127.0.0.1:$s3_proxy/"
    attendre "le mandataire SES" curl -s -o /dev/null "http://127.0.0.1:$ses_proxy/"

    lire() { /usr/bin/python3 -c "import json,sys; print(json.load(open('$dir/smtp/pret.json'))$1)"; }
    echo "export SOLVENAR_TEST_STAND_INS_DIR='$dir'"
    echo "export SOLVENAR_TEST_SMTP_PORT_STARTTLS='$(lire "['ports']['starttls']")'"
    echo "export SOLVENAR_TEST_SMTP_PORT_CLAIR='$(lire "['ports']['clair']")'"
    echo "export SOLVENAR_TEST_SMTP_PORT_MAUVAIS_NOM='$(lire "['ports']['mauvais_nom']")'"
    echo "export SOLVENAR_TEST_SMTP_CA='$(lire "['ca']")'"
    echo "export SOLVENAR_TEST_SMTP_MESSAGES='$(lire "['messages']")'"
    echo "export SOLVENAR_TEST_SMTP_AUTH='$dir/smtp/auth.jsonl'"
    echo "export SOLVENAR_TEST_S3='http://127.0.0.1:$s3_proxy'"
    echo "export SOLVENAR_TEST_SES='http://127.0.0.1:$ses_proxy'"
    echo "export SOLVENAR_TEST_SES_STORE='http://127.0.0.1:$ses_port/store'"
    ;;
  stop)
    dir="${2:?}"
    for f in "$dir"/*.pid; do
      [ -f "$f" ] && kill "$(cat "$f")" 2>/dev/null || true
    done
    sleep 0.2
    rm -rf "$dir"
    ;;
  *)
    echo "usage: $0 start|stop DIR" >&2
    exit 2
    ;;
esac
