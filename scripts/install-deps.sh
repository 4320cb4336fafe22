#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages that building and testing on Linux need, if any are missing.
# Needs root (or sudo) only when something is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libavutil-dev libboost-dev libxcb1-dev libxcb-shm0-dev libxcb-xv0-dev libxcb-res0-dev libyuv-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libavformat-dev libavcodec-dev libswscale-dev
  xvfb x11-utils
  xserver-xephyr libgl1-mesa-dri libglx-mesa0   # the display with an XVideo adaptor (glamor)
  dpkg-dev file    # the Debian packages' dependencies (dpkg-shlibdeps, through CPack)
)
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
# Waits for another package manager that is running, instead of failing.
apt_get=$(cd "$(dirname "$0")" && pwd)/apt-get-wait.sh
$sudo env DEBIAN_FRONTEND=noninteractive "$apt_get" update -q
$sudo env DEBIAN_FRONTEND=noninteractive "$apt_get" install -y -q --no-install-recommends \
  "${missing[@]}"
