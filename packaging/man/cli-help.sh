#!/bin/sh
# SPDX-License-Identifier: MIT
# floorbench-cli's help as help2man reads it: the program's help and every verb's help in one
# text, each option that several verbs share listed once. The verbs and options come from the
# program itself, so the manual follows them. FLOORBENCH_CLI names the program.
set -eu
cli=${FLOORBENCH_CLI:?FLOORBENCH_CLI must name floorbench-cli}
if [ "${1:-}" = --version ]; then exec "$cli" --version; fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$cli" --help > "$work/top"
verbs=$(awk 'tolower($0) ~ /^subcommands:/ { on = 1; next }
             on && /^[^ ]/ { on = 0 }
             on && NF { print $1 }' "$work/top")
[ -n "$verbs" ] || { echo "cli-help.sh: no verbs in '$cli --help'" >&2; exit 1; }
files=""
for verb in $verbs; do
  "$cli" "$verb" --help > "$work/verb.$verb"
  files="$files $work/verb.$verb"
done

# shellcheck disable=SC2086  # one file per verb
awk -v top="$work/top" '
  # Positionals stay with their verb; an option block (its line and the description lines under
  # it) that recurs word for word in another verb is listed once.
  function flush() {
    if (block != "") { blocks[cur, ++count[cur]] = block; if (section ~ /^Options/) seen[block]++ }
    block = ""
  }
  FNR == 1 { flush(); cur = FILENAME; order[++files] = cur; about[cur] = $0; section = ""; next }
  /^Usage: / { usage[cur] = substr($0, 8); next }
  /^[^ ].*:$/ { flush(); section = $0; next }
  section != "" && /^  [^ ]/ { flush(); block = $0; next }
  section != "" && /^   / && block != "" { block = block "\n" $0; next }
  /^$/ { flush() }
  END {
    flush()
    while ((getline line < top) > 0) {
      if (line ~ /^Usage: /) break
      description = description line "\n"
    }
    for (f = 1; f <= files; f++) print (f == 1 ? "Usage: " : "  or:  ") usage[order[f]]
    printf "%s", description
    part = ""
    while ((getline line < top) > 0) {
      if (line ~ /^[^ ].*:$/) { part = tolower(line) ~ /^subcommands:/ ? "verbs" : line; if (part != "verbs") { print ""; print line }; continue }
      if (part == "verbs" && line != "") verbs = verbs line "\n"
      else if (part != "" && line != "") print line
    }
    print ""
    print "Options of several verbs:"
    for (f = 1; f <= files; f++)
      for (b = 1; b <= count[order[f]]; b++) {
        text = blocks[order[f], b]
        if (seen[text] > 1 && !(text in shown)) { print text; shown[text] = 1 }
      }
    # help2man: "*Name*" opens a section, "Heading:" before an indented line a subsection.
    print ""
    print "*Verbs*"
    printf "%s", verbs
    for (f = 1; f <= files; f++) {
      name = order[f]
      print ""
      print usage[name] ":"
      print "  " toupper(substr(about[name], 1, 1)) substr(about[name], 2) "."
      print ""
      shared = ""
      for (b = 1; b <= count[name]; b++) {
        text = blocks[name, b]
        if (seen[text] > 1) {
          split(text, first, "\n"); sub(/^  /, "", first[1]); sub(/ .*/, "", first[1]); sub(/.*,/, "", first[1])
          shared = shared (shared == "" ? "" : ", ") first[1]
        } else {
          print text
        }
      }
      if (shared != "") { print ""; print "  Also: " shared " (see OPTIONS)." }
    }
  }' $files
