#!/usr/bin/env bash
# Connections that hold the server: the p99 of the health check with 32 and 64
# keep-alive connections, and how long a request waits while 40 connections
# send their headers a byte at a time (goal: under 100 ms).
# Usage: bench/connexions.sh [build]   (started by bench/run.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
duree=${BENCH_DUREE:-5s}

. bench/serveur.sh

printf '%-44s %10s %10s %10s\n' "health check" "req/s" "p50" "p99"
for c in 32 64; do
  wrk -t2 -c"$c" -d"$duree" --latency "http://127.0.0.1:$port/healthz" >"$data/wrk.txt"
  printf '%-44s %10s %10s %10s\n' "/healthz, $c connections" \
    "$(awk '/Requests\/sec/ {print $2}' "$data/wrk.txt")" \
    "$(awk '$1=="50%" {print $2}' "$data/wrk.txt")" "$(awk '$1=="99%" {print $2}' "$data/wrk.txt")"
done

python3 - "$port" <<'PY'
import socket, sys, threading, time
port = int(sys.argv[1])
entete = b"GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: lent\r\nX-Remplissage: " + b"x" * 200 + b"\r\n\r\n"
arret = threading.Event()

def lent():
    s = socket.create_connection(("127.0.0.1", port))
    try:
        for i in range(len(entete) - 1):  # never the last byte
            if arret.is_set():
                break
            s.send(entete[i:i + 1])
            time.sleep(0.1)
    except OSError:
        pass
    finally:
        s.close()

fils = [threading.Thread(target=lent, daemon=True) for _ in range(40)]
for f in fils:
    f.start()
time.sleep(1.0)  # every slow connection has started its header
attentes = []
for _ in range(20):
    debut = time.monotonic()
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
    recu = b""
    while b"\r\n\r\n" not in recu:
        morceau = s.recv(4096)
        if not morceau:
            break
        recu += morceau
    s.close()
    attentes.append((time.monotonic() - debut) * 1000)
    time.sleep(0.1)
arret.set()
attentes.sort()
print("%-44s %10.1f ms (max %.1f ms, goal < 100 ms)" % ("request while 40 connections trickle headers", attentes[len(attentes) // 2], attentes[-1]))
PY
