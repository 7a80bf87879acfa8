#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Lists every include line that runs against the layers: a front end (src/cli, src/ui, the
# window's form src/MainUnit.* and src/main.cpp) including an engine (src/validation,
# src/benchmark, src/verify, src/timing) or src/load, which they reach only through src/command
# (and src/output); a file of src/ui including the form above it (MainUnit.h); and a file of
# src/load including an engine or src/command: load knows files and the runner, and the command
# layer carries each command to a runner. Exits 1 when it lists any, 0 when the tree keeps to its
# layers.
# Usage: scripts/layer-check.sh [source dir]
set -euo pipefail
root=$(cd "${1:-$(dirname "$0")/..}" && pwd)
cd "$root"

status=0
report() { # file, line: the include line that breaks a layer
  printf '%s: %s\n' "$1" "$2"
  status=1
}

# Both spellings of an include: "dir/File.h" and <dir/File.h>; leading blanks and "# include".
include_of() { sed -nE 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^>"]+)[>"].*/\1/p' "$1"; }

while IFS= read -r -d '' file; do
  while IFS= read -r header; do
    case "$header" in
      validation/* | benchmark/* | verify/* | timing/* | load/*) report "$file" "#include \"$header\"" ;;
    esac
    case "$file" in
      src/ui/*)
        case "$header" in
          MainUnit.h | */MainUnit.h) report "$file" "#include \"$header\" (the form is above src/ui)" ;;
        esac
        ;;
    esac
  done < <(include_of "$file")
done < <(find src/cli src/ui src/MainUnit.h src/MainUnit.cpp src/main.cpp -type f \
           \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)

while IFS= read -r -d '' file; do
  while IFS= read -r header; do
    case "$header" in
      validation/* | benchmark/* | verify/* | timing/* | command/*)
        report "$file" "#include \"$header\" (src/load is beneath the engines and the command layer)" ;;
    esac
  done < <(include_of "$file")
done < <(find src/load -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.S' \) -print0 | sort -z)

exit "$status"
