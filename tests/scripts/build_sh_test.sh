#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/build.sh builds the folder its preset configured, not build/ whatever the preset: run
# with cmake and ninja stood in for by stubs that say and record what they were asked.
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$source_dir/scripts" "$work/scripts"
mkdir "$work/bin"
cat > "$work/bin/cmake" <<'STUB'
#!/usr/bin/env bash
case "$2" in
  release) folder=build ;;
  *) folder=build-$2 ;;
esac
echo "-- Configuring done"
echo "-- Build files have been written to: $PWD/$folder"
STUB
cat > "$work/bin/ninja" <<'STUB'
#!/usr/bin/env bash
echo "$@" >> "$(dirname "$0")/ninja.calls"
STUB
chmod +x "$work/bin/cmake" "$work/bin/ninja"
for preset in release debug sanitize; do
  rm -f "$work/bin/ninja.calls"
  PATH="$work/bin:$PATH" FLOORBENCH_PRESET=$preset bash "$work/scripts/build.sh" > /dev/null
  expected=build
  [ "$preset" = release ] || expected=build-$preset
  seen=$(cat "$work/bin/ninja.calls")
  [ "$seen" = "-C $work/$expected" ] || { echo "preset $preset: ninja $seen, expected -C $work/$expected"; exit 1; }
done
echo "build.sh builds each preset's folder"
