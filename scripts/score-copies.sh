#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Scores every kernel and reference (floorbench-cli score all) in N byte-identical copies of the
# program, interleaved: round after round, each copy once per round, so that a busy machine weighs
# on all copies alike. Prints per label each copy's best score over the rounds (load only ever adds
# to a score) and worst/best across the copies; the slow state of misplaced code is 4-10 times.
# With --fresh every run has its code moved to fresh physical pages (bench/FreshPages.c).
# Usage: scripts/score-copies.sh [--fresh] [COPIES [ROUNDS]]   (default 4 copies, 5 rounds)
#   FLOORBENCH_BUILD: the build directory (default build); FLOORBENCH_CLI: the program to copy
#   (default $FLOORBENCH_BUILD/floorbench-cli).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${FLOORBENCH_BUILD:-$root/build}" && pwd)"
program="${FLOORBENCH_CLI:-$build/floorbench-cli}"
preload=""
if [ "${1:-}" = "--fresh" ]; then preload="$root/build/bench/libfloorbench_fresh_pages.so"; shift; fi
copies="${1:-4}"
rounds="${2:-5}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for ((c = 1; c <= copies; c++)); do cp "$program" "$work/copy$c"; done
for ((r = 1; r <= rounds; r++)); do
  for ((c = 1; c <= copies; c++)); do
    # Report lines: label TAB score.
    LD_PRELOAD="$preload" "$work/copy$c" score all -q | awk -v copy="$c" -F'\t' '{ print copy, $1, $2 }' >> "$work/scores"
  done
done
awk -v copies="$copies" '
  function best(list,   n, a, i, m) {
    n = split(list, a, " ")
    m = a[1] + 0
    for (i = 2; i <= n; i++) if (a[i] + 0 < m) m = a[i] + 0
    return m
  }
  { s[$2, $1] = s[$2, $1] " " $3; if (!($2 in seen)) { seen[$2] = 1; order[++n] = $2 } }
  END {
    printf "%-22s", "label"; for (c = 1; c <= copies; c++) printf " %7s", "copy" c; printf " %10s\n", "worst/best"
    for (i = 1; i <= n; i++) {
      l = order[i]; printf "%-22s", l
      for (c = 1; c <= copies; c++) { m = best(s[l, c]); printf " %7.1f", m; if (c == 1 || m < lo) lo = m; if (c == 1 || m > hi) hi = m }
      printf " %10.2f\n", (lo > 0 ? hi / lo : 0)
    }
  }' "$work/scores"
