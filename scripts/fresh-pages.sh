#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a program with its code moved onto fresh physical pages at the same addresses (the
# LD_PRELOAD built from bench/FreshPages.c), as many times as asked, to show that its timings do
# not depend on which frames the code lands on.
# Usage: scripts/fresh-pages.sh RUNS PROGRAM [ARGUMENTS...]
#   e.g. scripts/fresh-pages.sh 4 build/bench/floorbench_layout_check
#        scripts/fresh-pages.sh 4 build/bench/floorbench_benchmarks --benchmark_filter=Score
# The build directory is taken from FLOORBENCH_BUILD (default: build).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
[ $# -ge 2 ] || { echo "usage: $0 RUNS PROGRAM [ARGUMENTS...]" >&2; exit 2; }
runs="$1"; shift
preload="$(cd "${FLOORBENCH_BUILD:-$root/build}" && pwd)/bench/libfloorbench_fresh_pages.so"
[ -f "$preload" ] || { echo "$preload: not built" >&2; exit 2; }
status=0
for ((run = 1; run <= runs; run++)); do
  echo "fresh pages, run $run:"
  FLOORBENCH_FRESH_PAGES_VERBOSE=1 LD_PRELOAD="$preload" "$@" || status=1
done
exit "$status"
