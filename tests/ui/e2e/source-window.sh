#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The window "Kernel source" on a real X server, driven from the keyboard (xdotool): Ctrl+N and
# Return take the Double template; Ctrl+Return asks where to save it, then builds, loads and
# checks it, and the main window grows by the kernel's item; a typo at the end is marked and
# builds no object. With a folder as second argument it leaves a screenshot of each state there.
#
#   xvfb-run -a -s '-screen 0 1280x1024x24' bash tests/ui/e2e/source-window.sh FLOORBENCH [SHOTS]
set -euo pipefail
program=$1 shots=${2:-}
work=$(mktemp -d)
export XDG_CACHE_HOME=$work/cache
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
shot() { [ -z "$shots" ] || import -window "$1" "$shots/$2.png"; }
height() { xdotool getwindowgeometry --shell "$1" | sed -n 's/^HEIGHT=//p'; }
key() { xdotool key --clearmodifiers "$@"; sleep 0.5; }
objects() { find "$XDG_CACHE_HOME/floorbench" -name '*.so' 2>/dev/null | wc -l; }

cd "$work"
"$program" & pid=$!
main=$(xdotool search --sync --onlyvisible --name '^Floor Benchmark')
xdotool windowfocus --sync "$main"; sleep 0.5
before=$(height "$main")

key ctrl+n
xdotool search --sync --onlyvisible --name '^New kernel$' >/dev/null
key Return
source=$(xdotool search --sync --onlyvisible --name '^Kernel source')
xdotool windowmove "$source" 300 60; xdotool windowsize "$source" 900 760; sleep 0.5
xdotool windowfocus --sync "$source"; sleep 0.3
key ctrl+Return
xdotool search --sync --onlyvisible --name '^Save kernel source$' >/dev/null
key ctrl+a; xdotool type --delay 5 "$work/myfloor.S"; key Return
sleep 4
[ -f "$work/myfloor.S" ] || fail "the kernel was not saved"
grep -q '^FloorDoubleMine:' "$work/myfloor.S" || fail "the saved file is not the Double template"
[ "$(objects)" -eq 1 ] || fail "$(objects) objects built, not 1"
after=$(height "$main")
[ "$after" -gt "$before" ] || fail "the main window is $after high after the check, $before before: no new item"
shot "$source" window-source

xdotool windowfocus --sync "$source"; sleep 0.3
key ctrl+End; xdotool type "        fldx    8(%rsp)"; key ctrl+Return
sleep 2
grep -q 'fldx' "$work/myfloor.S" || fail "Check did not save the edit"
[ "$(objects)" -eq 1 ] || fail "a failed build left an object"
shot "$source" window-source-error
echo "PASS"
