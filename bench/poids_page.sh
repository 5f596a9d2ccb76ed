#!/usr/bin/env bash
# What a signed-in page costs: its weight (HTML + the style sheets and scripts it
# links, raw and gzip-compressed) and the server's time to answer it (median and
# 90th percentile of 200 sequential requests, warm caches).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
pages=("${@:-/}")
[ ${#pages[@]} -gt 0 ] || pages=(/)

. bench/serveur.sh
. bench/session_admin.sh

url() { case "$1" in http*) echo "$1" ;; *) echo "http://127.0.0.1:$port$1" ;; esac; }
octets() { curl -s -H "Cookie: $cookie" "$(url "$1")" | wc -c; }
octets_gz() { curl -s -H "Cookie: $cookie" "$(url "$1")" | gzip -9 | wc -c; }

printf '%-22s %9s %9s %9s %9s %9s %9s\n' page html css+js total total.gz p50.ms p90.ms
for p in "${pages[@]}"; do
  html=$(octets "$p")
  gzh=$(octets_gz "$p")
  res=0
  gzr=0
  # Every style sheet and script the page links, once each.
  for a in $(curl -s -H "Cookie: $cookie" "$(url "$p")" |
    grep -oE '(<link[^>]+rel="stylesheet"[^>]*href|<script[^>]+src)="[^"]+"' | sed -E 's/.*="([^"]+)"$/\1/' |
    sed 's/&amp;/\&/g' | sort -u); do
    res=$((res + $(octets "$a")))
    gzr=$((gzr + $(octets_gz "$a")))
  done
  for _ in 1 2 3 4 5; do curl -s -o /dev/null -H "Cookie: $cookie" "$(url "$p")"; done
  temps=$(for _ in $(seq 200); do
    curl -s -o /dev/null -w '%{time_starttransfer}\n' -H "Cookie: $cookie" "$(url "$p")"
  done | sort -n)
  p50=$(echo "$temps" | sed -n 100p)
  p90=$(echo "$temps" | sed -n 180p)
  printf '%-22s %9d %9d %9d %9d %9.2f %9.2f\n' "$p" "$html" "$res" $((html + res)) $((gzh + gzr)) \
    "$(echo "$p50 * 1000" | bc -l)" "$(echo "$p90 * 1000" | bc -l)"
done
