#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian package in the build folder (cpack -G DEB) and checks it: lintian (no error, no
# warning), the desktop entry and the AppStream metadata, its Depends against the libraries the
# programs load, and the programs run from the package's files unpacked into a temporary root.
# FLOORBENCH_BUILD_DIR names another build folder (default build/, configured and built).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build=$(realpath "${FLOORBENCH_BUILD_DIR:-$root/build}")
[ -f "$build/CPackConfig.cmake" ] || { echo "package.sh: configure and build $build first (scripts/build.sh)" >&2; exit 1; }

ninja -C "$build" > "$build/package.log" 2>&1 || { cat "$build/package.log"; exit 1; }
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
deb="$build/floorbench_${version}_amd64.deb"
rm -f "$deb"
(cd "$build" && cpack -G DEB) >> "$build/package.log" 2>&1 || { cat "$build/package.log"; exit 1; }
[ -f "$deb" ] || { echo "package.sh: cpack made no $deb" >&2; exit 1; }
echo "package.sh: $deb"

failures=0
fail() { echo "package.sh: FAIL: $*" >&2; failures=$((failures + 1)); }

# The changelog and the AppStream release name the version being packaged.
changelog=$(sed -n '1s/^floorbench (\([^)]*\)).*/\1/p' "$root/packaging/debian/changelog")
[ "$changelog" = "$version" ] || fail "packaging/debian/changelog's last entry is $changelog, the package $version"
grep -q "<release version=\"$version\"" "$root/data/floorbench.metainfo.xml" ||
  fail "data/floorbench.metainfo.xml has no release $version"

lintian=0
lintian --display-info --fail-on error,warning "$deb" > "$build/lintian.log" 2>&1 || lintian=$?
grep -v '^running with root privileges' "$build/lintian.log" || true
[ "$lintian" = 0 ] || fail "lintian"
# The build's hardening flags (dpkg-buildflags) leave lintian no hardening info to give.
! grep -q 'hardening-' "$build/lintian.log" || fail "lintian lists hardening tags: see above"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/root"
usr="$work/root/usr"
desktop-file-validate "$usr/share/applications/floorbench.desktop" || fail "desktop entry"
appstreamcli validate --no-net "$usr"/share/metainfo/*.metainfo.xml > "$work/appstream" 2>&1 ||
  { cat "$work/appstream"; fail "AppStream metadata"; }

# Depends: every library an ELF file of the package links directly (its own libraries bring
# theirs) belongs to a package named there, and every package named there is installed here in
# the version asked for.
depends=$(dpkg-deb -f "$deb" Depends)
echo "package.sh: Depends: $depends"
declare -A named=()
IFS=',' read -r -a clauses <<< "$depends"
for clause in "${clauses[@]}"; do
  IFS='|' read -r -a alternatives <<< "$clause"
  for alternative in "${alternatives[@]}"; do
    read -r name relation <<< "$alternative"
    named[$name]=1
  done
  read -r name relation <<< "${alternatives[0]}"
  installed=$(dpkg-query -W -f='${Version}' "$name" 2>/dev/null) || { fail "$name is not installed here"; continue; }
  if [[ $relation =~ ^\(([<>=]+)\ (.*)\)$ ]]; then
    op=${BASH_REMATCH[1]} wanted=${BASH_REMATCH[2]}
    case $op in '>=') op=ge ;; '<=') op=le ;; '>>') op=gt ;; '<<') op=lt ;; '=') op=eq ;; esac
    dpkg --compare-versions "$installed" "$op" "$wanted" || fail "$name $installed does not satisfy $relation"
  fi
done
while IFS= read -r -d '' file; do
  [ "$(head -c 4 "$file" | od -An -tx1 | tr -d ' \n')" = 7f454c46 ] || continue
  declare -A found=()
  while read -r soname arrow path rest; do
    if [[ $arrow == "=>" ]]; then found[$soname]=$path
    elif [[ $soname == /* ]]; then found[${soname##*/}]=$soname  # the dynamic loader: a path, no arrow
    fi
  done < <(ldd "$file")
  while read -r needed; do
    library=${found[$needed]:-}
    [ -n "$library" ] && [ "$library" != "not" ] || { fail "${file#"$work/root"} needs $needed, which is not found"; continue; }
    owner=$(dpkg -S "$library" 2>/dev/null || dpkg -S "$(realpath "$library")" 2>/dev/null) ||
      { fail "${file#"$work/root"} needs $library, which no package owns"; continue; }
    owner=${owner%%:*}
    [ -n "${named[$owner]:-}" ] || fail "${file#"$work/root"} needs $library of $owner, which Depends does not name"
  done < <(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
  unset found
done < <(find "$work/root" -type f -print0)

# The programs from the unpacked files: the command-line verdict, the window's --help (Qt's
# libraries resolve), the kernel header compiles, an example kernel builds from its source in the
# package and is judged, the completion registers.
got=$("$usr/bin/floorbench-cli" validate FloorDoubleZRW --pause-ms 0 2>&1) || fail "floorbench-cli validate ended with $?"
[ "$got" = "$(printf 'FloorDoubleZRW\tPassed')" ] || fail "floorbench-cli validate printed '$got'"
"$usr/bin/floorbench" --help > /dev/null || fail "floorbench --help"
echo '#include <floorbench/Kernel.h>' | cc -fsyntax-only -Wall -Werror -I"$usr/include" -x c - || fail "Kernel.h"
cc -shared -o "$work/myfloor.so" "$usr/share/doc/floorbench/examples/myfloor.S" || fail "building examples/myfloor.S"
got=$("$usr/bin/floorbench-cli" validate --load "$work/myfloor.so" FloorDoubleSSE41 --pause-ms 0 2>&1) ||
  fail "validate --load ended with $?"
[ "$got" = "$(printf 'FloorDoubleSSE41\tPassed')" ] || fail "validate --load printed '$got'"
# The runner, which both programs look for beside themselves, whenever the build made one.
if [ -x "$build/floorbench-runner" ]; then
  [ -x "$usr/bin/floorbench-runner" ] || fail "the package has no floorbench-runner beside the programs"
fi
# The chart and printing modules, where the window looks for them relative to itself (no ldconfig
# for them: libexec), each with the entry point the window asks it for.
for entry in floorbench-chart.so:FloorbenchCreateBarChart floorbench-print.so:FloorbenchPrintDocument; do
  module=${entry%%:*} symbol=${entry#*:}
  if [ ! -f "$usr/libexec/floorbench/$module" ]; then
    fail "the package has no $module in /usr/libexec/floorbench, where floorbench looks"
  elif ! nm -D --defined-only "$usr/libexec/floorbench/$module" | grep -qw "$symbol"; then
    fail "$module has no $symbol"
  fi
done
# The window itself maps no printing libraries until the first Print.
! readelf -d "$usr/bin/floorbench" | grep -qE 'NEEDED.*\[(libQt6PrintSupport|libcups)' ||
  fail "floorbench links Qt PrintSupport or CUPS itself, not through floorbench-print.so"
bash -c 'source /usr/share/bash-completion/bash_completion && source "$1" && complete -p floorbench-cli' _ \
  "$usr/share/bash-completion/completions/floorbench-cli" > /dev/null || fail "bash completion"

[ "$failures" = 0 ] || exit 1
echo "package.sh: lintian clean, files and dependencies checked, floorbench-cli runs from the package"
