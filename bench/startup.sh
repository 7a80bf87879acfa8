#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The window's start-up against a Qt yardstick (bench/HelloWidgets.cpp, five buttons), both built
# in this tree: time from launch to the first painted frame and peak RSS then, medians of N runs
# taken in turns on one X server, and their ratios.
#
#   bash bench/startup.sh [RUNS] [-- floorbench arguments]     (default 21 runs; build/ by default)
#
# Without a display it starts a virtual one (xvfb-run, 1280x1024). FLOORBENCH_BUILD names the
# build folder. FLOORBENCH_BASELINE names another floorbench (an earlier build, say), measured in
# the same turns, so that a change is quoted before and after under the same load.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${FLOORBENCH_BUILD:-build}
runs=${1:-21}
shift || true
[ "${1:-}" = "--" ] && shift
if [ -z "${DISPLAY:-}" ] && [ -z "${_STARTUP_INNER:-}" ]; then
  exec env _STARTUP_INNER=1 xvfb-run -a -s '-screen 0 1280x1024x24' bash "$0" "$runs" -- "$@"
fi
ninja -C "$build" floorbench floorbench_hello_widgets >/dev/null

measure() {  # program args... -> "ms kb"
  FLOORBENCH_STARTUP_PROBE=$(date +%s%N) "$@" 2>/dev/null | awk '/first-paint-ms/ {print $2, $4}'
}
median() { sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }

baseline=${FLOORBENCH_BASELINE:-}
hello_ms=(); hello_kb=(); window_ms=(); window_kb=(); base_ms=(); base_kb=()
measure "$build/bench/floorbench_hello_widgets" >/dev/null  # warm the page cache
measure "$build/floorbench" "$@" >/dev/null
[ -z "$baseline" ] || measure "$baseline" "$@" >/dev/null
for _ in $(seq "$runs"); do
  read -r ms kb < <(measure "$build/bench/floorbench_hello_widgets")
  hello_ms+=("$ms"); hello_kb+=("$kb")
  read -r ms kb < <(measure "$build/floorbench" "$@")
  window_ms+=("$ms"); window_kb+=("$kb")
  if [ -n "$baseline" ]; then
    read -r ms kb < <(measure "$baseline" "$@")
    base_ms+=("$ms"); base_kb+=("$kb")
  fi
done
hm=$(printf '%s\n' "${hello_ms[@]}" | median); hk=$(printf '%s\n' "${hello_kb[@]}" | median)
wm=$(printf '%s\n' "${window_ms[@]}" | median); wk=$(printf '%s\n' "${window_kb[@]}" | median)
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg); $runs runs each, medians"
printf 'yardstick   first paint %7.1f ms   peak RSS %7.1f MB\n' "$hm" "$(echo "$hk / 1024" | bc -l)"
if [ -n "$baseline" ]; then
  bm=$(printf '%s\n' "${base_ms[@]}" | median); bk=$(printf '%s\n' "${base_kb[@]}" | median)
  printf 'baseline    first paint %7.1f ms   peak RSS %7.1f MB   ratio %5.2f x / %5.2f x   (%s)\n' "$bm" \
    "$(echo "$bk / 1024" | bc -l)" "$(echo "$bm / $hm" | bc -l)" "$(echo "$bk / $hk" | bc -l)" "$baseline"
fi
printf 'floorbench  first paint %7.1f ms   peak RSS %7.1f MB\n' "$wm" "$(echo "$wk / 1024" | bc -l)"
printf 'ratio       first paint %7.2f x    peak RSS %7.2f x\n' "$(echo "$wm / $hm" | bc -l)" "$(echo "$wk / $hk" | bc -l)"
