#!/usr/bin/env bash
# Installs what is missing, builds, starts a private CUPS queue for the printing tests, runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
if [ -f scripts/cups.sh ]; then
  bash scripts/cups.sh start
  trap 'bash scripts/cups.sh stop' EXIT
fi
cd build
ctest --output-on-failure -j "$(nproc)" "$@"
