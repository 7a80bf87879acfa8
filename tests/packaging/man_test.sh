#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A generated manual page against the program it documents: it renders without warnings, its
# whatis entry parses, it has the sections a reader looks for, and every verb and every option the
# program's --help lists is in it (each verb's options under that verb), with an example per verb.
# Usage: man_test.sh PAGE.1.gz PROGRAM
set -u
page=$1 program=$2
name=$(basename "$page" .1.gz)
failures=0
fail() { echo "FAIL: $name(1): $*"; failures=$((failures + 1)); }

# One line per paragraph: nothing is hyphenated at a line break.
warnings=$(mktemp)
trap 'rm -f "$warnings"' EXIT
text=$(MANWIDTH=2000 man --warnings -E UTF-8 -l "$page" 2> "$warnings")
[[ -s $warnings ]] && fail "warnings from man: $(cat "$warnings")"
whatis=$(lexgrog "$page" 2>&1) || fail "no whatis entry: $whatis"
[[ $whatis == *"\"$name - "* ]] || fail "whatis entry: $whatis"

sections=(NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES EXAMPLES "SEE ALSO")
[[ $name == floorbench-cli ]] && sections+=(VERBS)
for section in "${sections[@]}"; do
    grep -qx "$section" <<< "$text" || fail "no section $section"
done

# The long names of the options in a --help text.
options_of() { "$@" --help | grep -oE '^  (-[a-zA-Z],)?--[a-z][-a-z0-9]*' | sed 's/.*,//; s/^ *//'; }
# The text of a section, or of a subsection (its heading indented by three spaces).
section_text() { awk -v head="$1" '$0 == head { on = 1; next } on && /^[^ ]/ { on = 0 } on' <<< "$text"; }
subsection_text() {
    awk -v head="$1" 'index($0, head) == 1 { on = 1; next } on && /^(   )?[^ ]/ { on = 0 } on' <<< "$text"
}

if [[ $name == floorbench-cli ]]; then
    verbs=$("$program" --help | awk 'tolower($0) ~ /^subcommands:/ { on = 1; next } on && /^[^ ]/ { on = 0 } on && NF { print $1 }')
    [[ -n $verbs ]] || fail "no verbs in $program --help"
    examples=$(section_text EXAMPLES)
    for verb in $verbs; do
        own=$(subsection_text "   floorbench-cli $verb ")
        [[ -n $own ]] || { fail "no subsection for the verb $verb"; continue; }
        for option in $(options_of "$program" "$verb"); do
            grep -qe "$option\b" <<< "$own" || fail "$verb: option $option missing under the verb"
        done
        grep -q "^       floorbench-cli $verb\b" <<< "$examples" || fail "no example of the verb $verb: add one to [EXAMPLES] in packaging/man/floorbench-cli.h2m"
    done
    for option in $(options_of "$program"); do
        grep -qe "$option\b" <<< "$(section_text OPTIONS)" || fail "program option $option missing"
    done
else
    for option in $(options_of "$program"); do
        grep -qe "^       $option\b" <<< "$(section_text OPTIONS)" || fail "option $option missing"
    done
fi

[[ $failures == 0 ]] && echo "$name(1) documents every verb and option"
exit $((failures > 0))
