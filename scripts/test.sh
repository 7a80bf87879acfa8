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
# A CUPS folder of this run's own (the printing tests find it through the variable): two runs at
# once, of two checkouts or of one, never share a daemon, a spool or cups-pdf's file in /etc/cups.
if [ -z "${FLOORBENCH_CUPS_DIR:-}" ]; then
  FLOORBENCH_CUPS_DIR=$(mktemp -d /tmp/floorbench-cups.XXXXXX)
  private_cups=$FLOORBENCH_CUPS_DIR
fi
export FLOORBENCH_CUPS_DIR
trap 'bash "$root/scripts/cups.sh" stop; [ -z "${private_cups:-}" ] || rm -rf "$private_cups"' EXIT
bash scripts/cups.sh start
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
