#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a scratch prefix and runs InterposingHost.cpp against it: a host
# with its own Sleep, GetDC, FillRect, IsWindow, GetWindowRect and DirectDrawCreateEx, linked
# with -rdynamic, must see the same pictures, pacing and background as any other host.
# Usage: interposing-host.sh BUILD_DIR SOURCE_DIR [HOST_FLAGS]; needs DISPLAY.
set -euo pipefail
build=$1
source=$2
flags=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig"
# shellcheck disable=SC2046,SC2086
g++ -std=c++17 -O2 $flags -rdynamic -o "$work/host" "$source/tests/install/InterposingHost.cpp" \
  $(pkg-config --cflags --libs kivrender xcb)
LD_LIBRARY_PATH="$work/prefix/lib" "$work/host"
