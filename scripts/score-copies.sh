#!/usr/bin/env bash
# Scores every kernel (the Score benchmark, five runs each, medians) in N byte-identical copies of
# floorbench_benchmarks, one after another, and prints per label each copy's median CPU time
# per sweep in ms and worst/best across the copies. With --fresh each copy also runs with its
# code moved to fresh physical pages (bench/FreshPages.c).
# Usage: scripts/score-copies.sh [--fresh] [COPIES]   (default 4; build dir from FLOORBENCH_BUILD)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${FLOORBENCH_BUILD:-$root/build}" && pwd)"
fresh=""
if [ "${1:-}" = "--fresh" ]; then fresh="$build/bench/libfloorbench_fresh_pages.so"; shift; fi
copies="${1:-4}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for ((i = 1; i <= copies; i++)); do
  cp "$build/bench/floorbench_benchmarks" "$work/copy$i"
  LD_PRELOAD="$fresh" "$work/copy$i" --benchmark_filter='^Score/' --benchmark_format=csv 2>/dev/null |
    awk -F, -v copy="$i" '$1 ~ /_median"?$/ { name = $1; gsub(/"|_median/, "", name); print copy, name, $4 }' >> "$work/medians"
done
# copy label cpu_ms  ->  label, one column per copy, worst/best
awk -v copies="$copies" '
  { t[$2, $1] = $3; if (!($2 in seen)) { seen[$2] = 1; order[++n] = $2 } }
  END {
    printf "%-28s", "label"; for (c = 1; c <= copies; c++) printf " %9s", "copy" c; printf " %11s\n", "worst/best"
    for (i = 1; i <= n; i++) {
      l = order[i]; lo = 0; hi = 0; printf "%-28s", l
      for (c = 1; c <= copies; c++) { v = t[l, c]; printf " %9.1f", v; if (c == 1 || v < lo) lo = v; if (c == 1 || v > hi) hi = v }
      printf " %11.2f\n", (lo > 0 ? hi / lo : 0)
    }
  }' "$work/medians"
