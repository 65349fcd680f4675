#!/usr/bin/env bash
# The production record's benchmarks: the recording cost per job on simulated boards, then
# 8 station processes x 2 000 records into one PostgreSQL server, started for the run in a
# temporary folder (scripts/pg-test-server) and removed at the end, also on failure.
# Usage: bench/records-line.sh [STATIONS] [RECORDS]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build release records_bench >/dev/null
state=$(mktemp /tmp/vxprog-pg-bench.XXXXXX)
trap 'scripts/pg-test-server remove "$state"; rm -f "$state"' EXIT
dir=$(scripts/pg-test-server start "$state")
build/release/bench/records_bench cost
build/release/bench/records_bench line "postgresql:///postgres?host=$dir&user=postgres" "${1:-8}" "${2:-2000}"
