#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# floorbench-cli's bash completion as bash runs it: the function that `complete` registered is
# called with COMP_WORDS split as readline splits a line ("=" is a word of its own), and what it
# offers is compared with what each line must offer.
# Usage: completion_test.sh COMPLETION_FILE FOLDER_OF_floorbench-cli EXAMPLES_FOLDER
set -u
completion=$(realpath "$1") cli_dir=$(realpath "$2") examples=$(realpath "$3")
export PATH="$cli_dir:$PATH"
source /usr/share/bash-completion/bash_completion
source "$completion"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/sub" "$work/dir with space"
touch "$work/a.so" "$work/b.json" "$work/notes.txt"
cp "$examples/myfloor.so" "$work/dir with space/"
cd "$work"
# A kernel file whose initialiser leaves a mark: completing its labels must not run it.
printf '%s\n' '#include <stdio.h>' \
    '__attribute__((constructor)) static void mark(void) { fclose(fopen("initialiser-ran", "w")); }' \
    'long long FloorDoubleMarks(double x) { return (long long)x; }' > marks.c
cc -shared -fPIC -o marks.so marks.c && rm marks.c

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

registered=$(complete -p floorbench-cli 2>&1)
[[ $registered == "complete -F _floorbench_cli floorbench-cli" ]] || fail "registration: $registered"
function=${registered#complete -F }
function=${function%% *}

# What Tab offers for the words of WORDS (separated by "|"; the last is the word under the cursor).
offers() {
    IFS='|' read -r -a COMP_WORDS <<< "floorbench-cli|$1"
    [[ $1 == *"|" ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    # The line as typed: "=" joins its neighbours without spaces.
    local i
    COMP_LINE=${COMP_WORDS[0]}
    for ((i = 1; i < ${#COMP_WORDS[@]}; i++)); do
        [[ ${COMP_WORDS[i]} == = || ${COMP_WORDS[i - 1]} == = ]] || COMP_LINE+=" "
        COMP_LINE+=${COMP_WORDS[i]}
    done
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    "$function" floorbench-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sort -u | tr '\n' ' ' | sed 's/ $//'
}

# words | kind | expected: "=" exactly these, "~" at least these, "!" none of these.
cases=(
    "|~|list validate score floor bench verify"
    "|!|--help --version"
    "v|=|validate verify"
    "-|~|--help --version"
    "-|!|validate"
    "validate|--p|=|--pause-ms --precision"
    "validate|--precision||=|double extended single"
    "validate|--rounding|=|t|=|truncate"
    "score|--rounding||=|down nearest truncate up"
    "validate|FloorDoubleZ|=|FloorDoubleZRW"
    "validate||~|all FloorExtendedQVM1 FloorDoubleQVMPas1 FloorSingleZRW"
    "validate||!|FloorSingleRTL --precision"
    "validate|FloorSingleR|=|"
    "score|FloorSingleR|=|FloorSingleRTL"
    "bench|FloorExtendedR|=|FloorExtendedRTL"
    "validate|--load|$examples/myfloor.so|FloorDoubleS|=|FloorDoubleSSE41"
    "validate|--load|=|$examples/myfloor.so|FloorDoubleQVM1|=|FloorDoubleQVM1 FloorDoubleQVM1Copy"
    "score|--load|$examples/myfloor.so|--load|$examples/wrongfloor.so|FloorDoubleR|=|FloorDoubleRTL FloorDoubleRoundNearest"
    "validate|--load|dir\\ with\\ space/myfloor.so|FloorDoubleSS|=|FloorDoubleSSE41"
    "validate|--load|'dir with space/myfloor.so'|FloorDoubleSS|=|FloorDoubleSSE41"
    "validate|--load|./missing.so|FloorDoubleZ|=|FloorDoubleZRW"
    "validate|--load|marks.so|FloorDoubleM|=|FloorDoubleMarks"
    "validate|--load|\$(touch pwned)|FloorDoubleZ|=|FloorDoubleZRW"
    "floor||~|FloorDoubleQVM1 FloorSingleZRW"
    "floor||!|all"
    "floor|FloorDoubleQVM1||=|"
    "floor|--precision|double|FloorDoubleZ|=|FloorDoubleZRW"
    "floor|--|-2.5|=|"
    "verify|--seed||=|"
    "verify|--seed|5|FloorSingleZ|=|FloorSingleZRW"
    "verify|--range|1||=|"
    "verify|--range|1|2|FloorSingleZ|=|FloorSingleZRW"
    "validate|-q|FloorSingleZ|=|FloorSingleZRW"
    "list||=|"
    "list|--lo|=|--load"
    "validate|--load||=|a.so dir with space marks.so sub"
    "validate|--json||=|a.so b.json dir with space marks.so notes.txt sub"
    "bench|--csv|b|=|b.json"
    "validate|--report|=|n|=|notes.txt"
)
for case in "${cases[@]}"; do
    expected=${case##*|}
    rest=${case%|*}
    kind=${rest##*|}
    words=${rest%|*}
    got=$(offers "$words")
    case $kind in
        =) [[ $got == "$expected" ]] || fail "'$words': expected '$expected', got '$got'" ;;
        ~) for w in $expected; do [[ " $got " == *" $w "* ]] || fail "'$words': '$w' missing from '$got'"; done ;;
        !) for w in $expected; do [[ " $got " != *" $w "* ]] || fail "'$words': '$w' offered in '$got'"; done ;;
    esac
done
[[ ! -e pwned ]] || fail "a command substitution on the line ran when Tab was pressed"
[[ ! -e initialiser-ran ]] || fail "a --load file's initialiser ran when Tab was pressed"

# What the completion knows without asking the program must agree with the program.
help=$(floorbench-cli validate --help)
for w in $_floorbench_cli_precisions; do
    grep -q -- "--precision .*$w" <<< "$help" || fail "precision word '$w' not in validate --help"
done
for w in $_floorbench_cli_roundings; do
    grep -q -- "--rounding .*$w" <<< "$help" || fail "rounding word '$w' not in validate --help"
done
valid=$(floorbench-cli score NoSuchLabel 2>&1)
for w in $_floorbench_cli_references; do
    [[ $valid == *" $w,"* ]] || fail "reference label '$w' not among score's labels: $valid"
done
all_help=$(for verb in $(offers "|"); do floorbench-cli "$verb" --help; done)
for option in --load --json --report --csv --chart; do
    grep -q -- "^  $option " <<< "$all_help" || fail "no verb has the file option $option"
done

[[ $failures == 0 ]] && echo "all completion cases passed"
exit $((failures > 0))
