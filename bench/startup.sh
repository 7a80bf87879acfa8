#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The window's first paint as a user sees it, against a minimal Qt window (bench/HelloWidgets.cpp:
# a QMainWindow, five buttons in a QVBoxLayout, no probe), both built in this tree and timed from
# outside by bench/FirstDamage.c: exec to the first XDamage event of the mapped window, and the
# program's peak RSS then. Medians of N runs taken in turns on one X server, and their ratios.
# Then, as a breakdown only, floorbench's in-process probe (FLOORBENCH_STARTUP_PROBE).
#
#   bash bench/startup.sh [RUNS] [-- floorbench arguments]     (default 21 runs; build/ by default)
#
# Without a display it starts a virtual one (xvfb-run, 1280x1024, no window manager). FLOORBENCH_BUILD
# names the build folder. FLOORBENCH_BASELINE names another floorbench (an earlier build, say),
# measured in the same turns, so that a change is quoted before and after under the same load.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${FLOORBENCH_BUILD:-build}
runs=${1:-21}
shift || true
[ "${1:-}" = "--" ] && shift
if [ -z "${DISPLAY:-}" ] && [ -z "${_STARTUP_INNER:-}" ]; then
  exec env _STARTUP_INNER=1 xvfb-run -a -s '-screen 0 1280x1024x24' bash "$0" "$runs" -- "$@"
fi
ninja -C "$build" floorbench floorbench_hello_widgets floorbench_first_damage >/dev/null
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  XDG_RUNTIME_DIR=$(mktemp -d); export XDG_RUNTIME_DIR
  trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
fi

damage=$build/bench/floorbench_first_damage
hello=$build/bench/floorbench_hello_widgets
version=$("$build/floorbench" --version | awk '{print $2}')
title="Floor Benchmark & Validation $version for Tarnvale"

outside() {  # title program args... -> "ms kb"
  "$damage" "$@" 2>/dev/null | awk '/^first-damage-ms/ {print $2, $4}'
}
probe() {  # program args... -> the probe's line: first-paint-ms, peak-rss-kb, then each step's time
  FLOORBENCH_STARTUP_PROBE=$(date +%s%N) "$@" 2>/dev/null | grep '^first-paint-ms'
}
median() { sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }
mb() { echo "$1 / 1024" | bc -l; }

baseline=${FLOORBENCH_BASELINE:-}
hello_ms=(); hello_kb=(); window_ms=(); window_kb=(); base_ms=(); base_kb=()
probes=$(mktemp)
outside Hello "$hello" >/dev/null  # warm the page cache
outside "$title" "$build/floorbench" "$@" >/dev/null
[ -z "$baseline" ] || outside "$title" "$baseline" "$@" >/dev/null
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for _ in $(seq "$runs"); do
  read -r ms kb < <(outside Hello "$hello")
  hello_ms+=("$ms"); hello_kb+=("$kb")
  read -r ms kb < <(outside "$title" "$build/floorbench" "$@")
  window_ms+=("$ms"); window_kb+=("$kb")
  if [ -n "$baseline" ]; then
    read -r ms kb < <(outside "$title" "$baseline" "$@")
    base_ms+=("$ms"); base_kb+=("$kb")
  fi
done
for _ in $(seq "$runs"); do probe "$build/floorbench" "$@" >>"$probes"; done
hm=$(printf '%s\n' "${hello_ms[@]}" | median); hk=$(printf '%s\n' "${hello_kb[@]}" | median)
wm=$(printf '%s\n' "${window_ms[@]}" | median); wk=$(printf '%s\n' "${window_kb[@]}" | median)
echo "load average: $load_before before, $(cut -d' ' -f1-3 /proc/loadavg) after; $runs runs each in turns, medians"
echo "from outside: exec to the first damage of the mapped window"
printf 'yardstick   first paint %7.1f ms   peak RSS %7.1f MB\n' "$hm" "$(mb "$hk")"
if [ -n "$baseline" ]; then
  bm=$(printf '%s\n' "${base_ms[@]}" | median); bk=$(printf '%s\n' "${base_kb[@]}" | median)
  printf 'baseline    first paint %7.1f ms   peak RSS %7.1f MB   ratio %5.2f x / %5.2f x   (%s)\n' "$bm" \
    "$(mb "$bk")" "$(echo "$bm / $hm" | bc -l)" "$(echo "$bk / $hk" | bc -l)" "$baseline"
fi
printf 'floorbench  first paint %7.1f ms   peak RSS %7.1f MB\n' "$wm" "$(mb "$wk")"
printf 'ratio       first paint %7.2f x    peak RSS %7.2f x\n' "$(echo "$wm / $hm" | bc -l)" "$(echo "$wk / $hk" | bc -l)"
# The probe's steps in the order the program passes them, each the median of its runs.
echo "breakdown: floorbench's own probe (launch to each step, medians; it adds a fork of date before the exec)"
awk '{for (i = 5; i < NF; i += 2) if (!($i in seen)) {seen[$i] = 1; order[++n] = $i}} END {for (i = 1; i <= n; ++i) print order[i]; print "first-paint-ms"}' "$probes" |
  while read -r step; do
    ms=$(awk -v s="$step" '{for (i = 1; i < NF; i += 2) if ($i == s) print $(i + 1)}' "$probes" | median)
    printf '  %-16s %7.1f ms\n' "${step%-ms}" "$ms"
  done
rm -f "$probes"
