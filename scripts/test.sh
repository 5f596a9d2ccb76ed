#!/usr/bin/env bash
# Runs every test: unit, HTTP (SQLite and PostgreSQL) and browser tests in the
# main build, then the unit tests again under the sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
build_asan=${2:-build-asan}

eval "$(./scripts/pg-test-server.sh start)"
trap './scripts/pg-test-server.sh stop "$SOLVENAR_TEST_PG_DIR"' EXIT
# SMTP, S3 and SES stand-ins on loopback (their addresses are exported for the tests).
eval "$(./scripts/stand-ins.sh start)"
trap './scripts/stand-ins.sh stop "$SOLVENAR_TEST_STAND_INS_DIR"; ./scripts/pg-test-server.sh stop "$SOLVENAR_TEST_PG_DIR"' EXIT

jobs=$(nproc)
[ "$jobs" -gt 4 ] && jobs=4
start=$(date +%s)
ctest --test-dir "$build" --output-on-failure -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$build_asan" --output-on-failure -j "$jobs"
echo "[test] every test passed in $(( $(date +%s) - start )) s"
