#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs floorbench_layout_check on two byte-identical copies of itself: a copy gets new physical
# pages, so a loop whose timing rests on where its pages happen to land fails in one of them.
# A copy that fails runs once more: the file keeps its pages in the page cache, so a layout fault
# fails again, while a burst of load on a shared machine seldom lasts for both runs.
# Usage: scripts/layout-check.sh [build dir]   (default: build)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
check="${1:-$root/build}/bench/floorbench_layout_check"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0
for copy in 1 2; do
  cp "$check" "$work/floorbench_layout_check.$copy"
  cmp -s "$check" "$work/floorbench_layout_check.$copy"
  echo "layout check, copy $copy:"
  if ! "$work/floorbench_layout_check.$copy"; then
    echo "layout check, copy $copy, once more:"
    "$work/floorbench_layout_check.$copy" || status=1
  fi
done
exit "$status"
