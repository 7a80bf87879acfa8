#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds, and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# The window alone (with the runner and the modules it loads), in build-release/: not the tests
# and benchmarks, and not test.sh's build/, whose warnings-as-errors flags would rebuild it all.
bash scripts/build.sh floorbench
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting floorbench on a virtual X server (xvfb-run). Run it from a desktop session to see the window."
  exec xvfb-run -a ./build-release/floorbench "$@"
fi
exec ./build-release/floorbench "$@"
