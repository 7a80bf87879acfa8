#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The window driven from the keyboard on a real X server, as a user would (xdotool): Ctrl+O
# loads a kernel file and the window grows; Alt+T, V opens Verify and Return runs it; Alt+T, T
# opens Per-call timing and Return runs a short timing; Ctrl+S saves the report, which holds the
# Verify lines. With a folder as third argument it leaves a screenshot of each window there.
#
#   xvfb-run -a -s '-screen 0 1280x1024x24' bash tests/ui/e2e/keyboard.sh FLOORBENCH KERNEL.so [SHOTS]
set -euo pipefail
[ -n "${E2E_TRACE:-}" ] && set -x
program=$1 kernel=$2 shots=${3:-}
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
shot() { [ -z "$shots" ] || import -window root "$shots/$1.png"; }
height() { xdotool getwindowgeometry --shell "$1" | sed -n 's/^HEIGHT=//p'; }
key() { xdotool key --clearmodifiers "$@"; sleep 0.4; }

cd "$work"
"$program" & pid=$!
main=$(xdotool search --sync --onlyvisible --name '^Floor Benchmark')
xdotool windowfocus --sync "$main"; sleep 0.5
before=$(height "$main")

key ctrl+o
dialog=$(xdotool search --sync --onlyvisible --name '^Load kernels$')
xdotool type --delay 5 "$kernel"; key Return
sleep 1
after=$(height "$main")
[ "$after" -eq $((before + 56)) ] || fail "the window is $after high after loading, $before before"
shot main

xdotool windowfocus --sync "$main"; sleep 0.3  # no window manager gives the focus back
key alt+t v
verify=$(xdotool search --sync --onlyvisible --name '^Verify$')
xdotool windowfocus --sync "$verify"; sleep 0.3
# The range (a few hundred values above -1) instead of the random ones and every single: quick
# under all twelve settings.
key alt+r
key Return
sleep 6
shot verify

xdotool windowfocus --sync "$main"; sleep 0.3
key alt+t t
timing=$(xdotool search --sync --onlyvisible --name '^Per-call timing$')
xdotool windowfocus --sync "$timing"; sleep 0.3
key alt+e ctrl+a; xdotool type "5"; key alt+v; xdotool type -- "-2.5 -1.5 0.5 1.5"; key Return
sleep 6
shot timing

xdotool windowfocus --sync "$main"; sleep 0.3
key ctrl+s
xdotool search --sync --onlyvisible --name 'Save' >/dev/null
key ctrl+a; xdotool type --delay 5 "$work/report.txt"; key Return
sleep 1
[ -f "$work/report.txt" ] || fail "no report saved"
grep -q $'^FloorExtendedQVM1\tPassed\r$' "$work/report.txt" || fail "the report lacks Verify's lines: $(cat -A "$work/report.txt")"
grep -q $'^FloorDoubleQVM1\tPassed\r$' "$work/report.txt" || fail "the report lacks Verify's Double line"
echo "PASS"
