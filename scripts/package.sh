#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The release archives, from one command, into build/packages:
#   kivrender-VERSION-win32.zip, kivrender-VERSION-win64.zip   the Windows SDK of each target
#   libkivrender0_VERSION_ARCH.deb, libkivrender-dev_VERSION_ARCH.deb   the Linux library
#   kivplay_VERSION_ARCH.deb                                  the demo player and its man page
#   kivrender-VERSION.tar.gz                                  the source
# each with a .sha256 beside it. Installs what is missing first (Debian 12, as root or with
# sudo), then builds each preset without tests and benchmarks in build/package-PRESET (the
# demo player stays in: the Windows SDK carries it, Linux packs it apart; libavutil's cached
# cross build is reused) and has CPack pack it (cmake/KivPackaging.cmake). Given presets, it
# makes only theirs (the source tarball comes with linux): `linux` alone needs no Wine or
# mingw-w64 and takes a fraction of the time.
#
#   bash scripts/package.sh [linux] [win32] [win64]
set -euo pipefail
cd "$(dirname "$0")/.."

presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(linux win32 win64)
windows=no
for preset in "${presets[@]}"; do
  case $preset in
    linux) ;;
    win32 | win64) windows=yes ;;
    *) echo "package.sh: no preset '$preset' (linux, win32, win64)" >&2; exit 2 ;;
  esac
done
bash scripts/install-deps.sh
[ "$windows" = no ] || bash scripts/setup-wine.sh packages

out=build/packages
rm -rf "$out"
mkdir -p "$out"
# Runs a step quietly, adding to its log; on failure shows the log's end and stops.
step() {
  local log=$1
  shift
  if ! "$@" >>"$log" 2>&1; then
    tail -n 40 "$log"
    echo "package.sh: '$*' failed; the whole log is $log" >&2
    exit 1
  fi
}
for preset in "${presets[@]}"; do
  tree=build/package-$preset
  options=(-DKIV_BUILD_TESTS=OFF -DKIV_BUILD_BENCH=OFF)
  echo "=== $preset: build and pack"
  : >"$tree.log"
  step "$tree.log" cmake --preset "$preset" -B "$tree" "${options[@]}"
  step "$tree.log" cmake --build "$tree"
  step "$tree.log" cpack --config "$tree/CPackConfig.cmake" -B "$out"
done
if [[ " ${presets[*]} " == *" linux "* ]]; then
  echo "=== source"
  # The tarball takes the checkout as it is, build trees and the repository left out.
  if [ -n "$(git status --porcelain 2>/dev/null)" ]; then
    echo "package.sh: the checkout has changes or files git does not track;" \
      "the tarball holds them" >&2
  fi
  : >build/package-source.log
  step build/package-source.log cpack --config build/package-linux/CPackSourceConfig.cmake -B "$out"
fi
rm -rf "$out/_CPack_Packages"

echo "=== in $out:"
(cd "$out" && ls -l --time-style=+ ./* | awk '{ print $5, $6 }')
