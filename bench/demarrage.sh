#!/usr/bin/env bash
# Start-up time on SQLite: from launch until /healthz answers, for a new data
# folder (schema, default data, repairs) and for a second start of the same one.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
data=$(mktemp -d /tmp/solvenar-demarrage.XXXXXX)
trap 'rm -rf "$data"' EXIT

demarrer() {  # label
  local port debut fin pid
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  debut=$(date +%s%N)
  # The bank list refresh would go to the network: point it at a closed port.
  VELMAROSINE_DATA_DIR=$data VELMAROSINE_BASE_DIR=$PWD/resources SOLVENAR_PORT=$port \
    BCEAO_PAYSAGE_BANCAIRE_URL=http://127.0.0.1:9/ \
    "./$build/solvenar" >>"$data/serveur.log" 2>&1 &
  pid=$!
  until curl -sf "http://127.0.0.1:$port/healthz" >/dev/null; do
    kill -0 $pid 2>/dev/null || { echo "server ended; see log:"; cat "$data/serveur.log"; exit 1; }
    sleep 0.01
  done
  fin=$(date +%s%N)
  printf '%-28s %8d ms\n' "$1" $(((fin - debut) / 1000000))
  kill $pid
  wait $pid 2>/dev/null || true
}

demarrer "new installation"
demarrer "second start"
demarrer "third start"
