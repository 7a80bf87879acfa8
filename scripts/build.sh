#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Configures and builds everything (program, tests, benchmarks) in the preset's folder: build/ for
# the default "release". FLOORBENCH_PRESET picks another configure preset of CMakePresets.json
# (test.sh uses "ci"); the folder built is the one CMake says it configured.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${FLOORBENCH_PRESET:-release}
cmake --preset "$preset" > build.log 2>&1 || { cat build.log; exit 1; }
folder=$(sed -n 's/^-- Build files have been written to: //p' build.log | tail -n 1)
[ -n "$folder" ] || { cat build.log; echo "build.sh: cannot tell which folder preset $preset configured" >&2; exit 1; }
ninja -C "$folder"
