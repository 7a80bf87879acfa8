#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what floorbench needs to build, run and test on Debian 12 (run as root, or with sudo available).
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  libgtest-dev libbenchmark-dev libmpfr-dev
  qt6-base-dev libgl-dev libcups2-dev libfontconfig-dev
  nlohmann-json3-dev libcli11-dev
  xvfb xauth locales
  cups cups-client cups-bsd cups-ipp-utils printer-driver-cups-pdf poppler-utils
  chromium
  qt6-charts-dev libqt6opengl6-dev libacl1-dev libattr1-dev acl attr
  libbenchmark-tools python3-scipy
  libseccomp-dev
  lintian desktop-file-utils appstream help2man dpkg-dev fakeroot file man-db bash-completion
  xdotool imagemagick
  parallel slurm-wlm munge python3
  libcapstone-dev gdb
  strace
  libx11-dev libxdamage-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
