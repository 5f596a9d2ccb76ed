#!/usr/bin/env bash
# Compile time of a cold build of both build folders, without ccache, in a
# fresh clone of the current commit (so the checkout's own folders are left
# alone). Prints wall-clock and CPU seconds per folder and their sum.
# usage: scripts/build-times.sh [jobs]     (run `make deps` once before)
set -euo pipefail
racine=$(cd "$(dirname "$0")/.." && pwd)
jobs=${1:-$(nproc)}
clone=$(mktemp -d /tmp/solvenar-build-times.XXXXXX)
trap 'rm -rf "$clone"' EXIT
git clone -q "$racine" "$clone/src"
ln -s "$racine/node_modules" "$clone/src/node_modules"
cd "$clone/src"
export CCACHE_DISABLE=1
mesure() {  # <label> <build folder> <cmake arguments...>
  local nom=$1 dossier=$2; shift 2
  cmake -S . -B "$dossier" -G Ninja "$@" >/dev/null
  local cible=() TIMEFORMAT='%R %U %S'
  [ "$nom" = build-asan ] && cible=(--target unit_tests)
  { time cmake --build "$dossier" -j "$jobs" "${cible[@]}" >"$clone/$nom.log" 2>&1 \
      || { tail -n 30 "$clone/$nom.log"; exit 1; }; } 2>"$clone/$nom.t"
  awk -v n="$nom" '{ printf "%-11s %7.0f s wall %7.0f CPU-s\n", n, $1, $2 + $3 }' "$clone/$nom.t"
  awk '{ print $2 + $3 }' "$clone/$nom.t" >>"$clone/total"
}
mesure build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
mesure build-asan build-asan -DCMAKE_BUILD_TYPE=Debug -DSOLVENAR_SANITIZE=ON
awk -v j="$jobs" '{ t += $1 } END { printf "%-11s %7.0f CPU-s (%s jobs)\n", "total", t, j }' "$clone/total"
