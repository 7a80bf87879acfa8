#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's two commands build different folders, so that one after the other rebuilds
# neither: the presets of run.sh (release) and test.sh (ci) name two folders, and run.sh builds
# only the window (ninja's target floorbench, which brings the runner and the modules) in the
# release folder and starts it from there. cmake, ninja and the package installer are stubs.
set -euo pipefail
source_dir=$1
folder_of() {
  python3 - "$source_dir/CMakePresets.json" "$1" <<'PY'
import json, sys
presets = {p["name"]: p for p in json.load(open(sys.argv[1]))["configurePresets"]}
p = presets[sys.argv[2]]
while "binaryDir" not in p:
    p = presets[p["inherits"]]
print(p["binaryDir"])
PY
}
release=$(folder_of release)
ci=$(folder_of ci)
[ "$release" != "$ci" ] || { echo "run.sh's preset and test.sh's share the folder $ci"; exit 1; }
grep -q 'FLOORBENCH_PRESET=ci bash scripts/build.sh' "$source_dir/scripts/test.sh" ||
  { echo "test.sh does not build the ci preset"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$source_dir/scripts" "$work/scripts"
printf '#!/usr/bin/env bash\n' > "$work/scripts/install-deps.sh"
mkdir "$work/bin"
release_dir=${release/\$\{sourceDir\}/$work}
cat > "$work/bin/cmake" <<STUB
#!/usr/bin/env bash
[ "\$2" = release ] || { echo "configured \$2, not release" >&2; exit 1; }
echo "-- Build files have been written to: $release_dir"
STUB
cat > "$work/bin/ninja" <<'STUB'
#!/usr/bin/env bash
echo "$@" >> "$(dirname "$0")/ninja.calls"
STUB
mkdir -p "$release_dir"
printf '#!/usr/bin/env bash\necho started "$@"\n' > "$release_dir/floorbench"
chmod +x "$work/bin/cmake" "$work/bin/ninja" "$release_dir/floorbench"
out=$(cd "$work" && PATH="$work/bin:$PATH" DISPLAY=:99 bash scripts/run.sh --load x.so)
[ "$out" = "started --load x.so" ] || { echo "run.sh did not start $release_dir/floorbench: $out"; exit 1; }
seen=$(cat "$work/bin/ninja.calls")
[ "$seen" = "-C $release_dir floorbench" ] || { echo "run.sh built: ninja $seen, expected -C $release_dir floorbench"; exit 1; }
echo "run.sh builds and starts only the window, in a folder test.sh does not use"
