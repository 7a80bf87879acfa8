#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Lists the source, script and build files that lack an SPDX-License-Identifier line in their
# first lines (after a shebang). Exits 1 when it lists any, 0 when every file carries one.
# Files: the project's (git's list with new untracked ones, or every file outside build folders
# when there is no git), by name: C, C++, assembly (.S .s .inc), linker scripts, CMake files,
# shell and Python scripts and executable files with a shebang, .in templates, Qt resource files,
# man page sources, the desktop entry and the bash completion. Data without comments (JSON, the
# Debian changelog, images) and files under a licence of their own (the AppStream metadata,
# FSFAP; the copyright file and LICENSE) are not listed.
# Usage: scripts/spdx-check.sh [source dir]
set -euo pipefail
root=$(cd "${1:-$(dirname "$0")/..}" && pwd)
cd "$root"

if git rev-parse --is-inside-work-tree > /dev/null 2>&1; then
  list() { git ls-files -z --cached --others --exclude-standard; }
else
  list() { find . -path ./.git -prune -o -path './build*' -prune -o -type f -printf '%P\0'; }
fi

wanted() {
  case "$1" in
    *.c | *.cpp | *.h | *.S | *.s | *.inc | *.ld | *.cmake | */CMakeLists.txt | CMakeLists.txt | *.sh | *.py | \
      *.in | *.qrc | *.h2m | *.1 | *.desktop | packaging/bash-completion/* | .ci/*) return 0 ;;
  esac
  # An executable file with a shebang, whatever its name.
  [ -x "$1" ] && [ "$(head -c 2 "$1")" = '#!' ]
}

missing=0
while IFS= read -r -d '' file; do
  [ -f "$file" ] || continue   # listed by git but deleted in the work tree
  wanted "$file" || continue
  if ! head -n 3 "$file" | grep -q 'SPDX-License-Identifier: MIT'; then
    echo "$file"
    missing=1
  fi
done < <(list | sort -z)
exit "$missing"
