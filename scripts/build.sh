#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Configures and builds in the preset's folder: build-release/ for the default "release", build/
# for "ci" (test.sh's), so that switching between run.sh and test.sh rebuilds neither. With
# targets (build.sh floorbench) only those and what they need; without, everything (program,
# tests, benchmarks). FLOORBENCH_PRESET picks the configure preset of CMakePresets.json; the
# folder built is the one CMake says it configured.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${FLOORBENCH_PRESET:-release}
cmake --preset "$preset" > build.log 2>&1 || { cat build.log; exit 1; }
folder=$(sed -n 's/^-- Build files have been written to: //p' build.log | tail -n 1)
[ -n "$folder" ] || { cat build.log; echo "build.sh: cannot tell which folder preset $preset configured" >&2; exit 1; }
ninja -C "$folder" "$@"
