#!/usr/bin/env bash
# Installs what is missing, builds, starts a private CUPS queue for the printing tests, runs every test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh
bash scripts/build.sh
bash scripts/cups.sh start
trap 'bash "$root/scripts/cups.sh" stop' EXIT
ctest --test-dir build --output-on-failure -j "$(nproc)" "$@"
