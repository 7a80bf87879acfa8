#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds with warnings as errors, starts a private CUPS queue for the
# printing tests, runs every test, builds and checks the Debian package; then builds the core
# tests without optimisation (-O0), where faults surface at other places, and runs them too; last
# the layout check on two copies of its binary (seconds each, once the tests no longer load the
# processor it measures on).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh
# install-deps.sh installed GNU parallel, Slurm and munge: their tests must run, not skip.
export FLOORBENCH_JOB_RUNNERS=required
FLOORBENCH_PRESET=ci bash scripts/build.sh
bash scripts/cups.sh start
trap 'bash "$root/scripts/cups.sh" stop' EXIT
ctest --test-dir build --output-on-failure -j "$(nproc)" "$@"

# The Debian package from that build, checked with lintian and run from its unpacked files.
bash scripts/package.sh

cmake --preset ci-debug > build-debug.log 2>&1 || { cat build-debug.log; exit 1; }
cmake --build --preset ci-debug-core
ctest --preset ci-debug-core -j "$(nproc)" "$@"

bash scripts/layout-check.sh

# The same tests once more under ASan and UBSan, and a longer generated-input run of the text
# conversions (FLOORBENCH_SANITIZE=0 leaves them out, for a quick local run).
[ "${FLOORBENCH_SANITIZE:-1}" = 0 ] || bash scripts/sanitize.sh
