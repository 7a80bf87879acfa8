#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds, and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting floorbench on a virtual X server (xvfb-run). Run it from a desktop session to see the window."
  exec xvfb-run -a ./build/floorbench "$@"
fi
exec ./build/floorbench "$@"
