#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a scratch prefix and builds examples/linux outside the tree against
# it, with the example's CMakeLists.txt and with the pkg-config command it documents, warnings
# as errors; then runs the check program on each player.
# Usage: check-example.sh BUILD_DIR SOURCE_DIR CHECK_PROGRAM [HOST_FLAGS]
# HOST_FLAGS: compiler flags of the players (the sanitizer runtime of a sanitized build).
set -euo pipefail
build=$1
source=$2
check=$3
host_flags=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
warnings="-Wall -Wextra -Wpedantic -Werror"

cmake --install "$build" --prefix "$work/prefix" >/dev/null

cmake -S "$source/examples/linux" -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DCMAKE_CXX_FLAGS="$warnings $host_flags" >/dev/null
cmake --build "$work/cmake"

export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig"
cd "$source/examples/linux"
# shellcheck disable=SC2046,SC2086
g++ -std=c++17 $warnings $host_flags player.cpp -o "$work/player-pc" -pthread $(pkg-config --cflags --libs \
  kivrender libavformat libavcodec libavutil xcb)
cd "$work"

KIV_EXAMPLE_PLAYER="$work/cmake/player" "$check"
# The same source: one clip is enough to show that this build runs too. The pkg-config file
# gives no run path, so the loader is told where the library lies.
LD_LIBRARY_PATH="$work/prefix/lib" KIV_EXAMPLE_PLAYER="$work/player-pc" "$check" \
  --gtest_filter='Clips/ExamplePlayer.*/odd_*'
