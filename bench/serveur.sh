# Sourced by the HTTP benchmarks: starts the server of `$build` on a free port
# with a fresh data folder ($data, $port), stopped and removed on exit.
data=$(mktemp -d /tmp/solvenar-bench.XXXXXX)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
VELMAROSINE_DATA_DIR=$data VELMAROSINE_BASE_DIR=$PWD/resources SOLVENAR_PORT=$port \
  "./$build/solvenar" >"$data/serveur.log" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null; rm -rf "$data"' EXIT
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$port/healthz" >/dev/null && break; sleep 0.05; done
