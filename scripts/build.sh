#!/usr/bin/env bash
# Configures and builds everything (program, tests, benchmarks) in build/.
# FLOORBENCH_PRESET picks another configure preset of CMakePresets.json (test.sh uses "ci").
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${FLOORBENCH_PRESET:-release}
cmake --preset "$preset" > build.log 2>&1 || { cat build.log; exit 1; }
ninja -C build
