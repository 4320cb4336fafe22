#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds a host outside the tree against it, once
# with pkg-config alone and once with find_package; both hosts must run.
# Usage: check-install.sh BUILD_DIR HOST_SOURCE
set -euo pipefail
build=$1
host=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
test -f "$work/prefix/include/kivrender/Render.h"

export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig"
# shellcheck disable=SC2046
g++ -std=c++17 -O2 -o "$work/host-pc" "$host" $(pkg-config --cflags --libs kivrender)
"$work/host-pc"

cmake -S "$(dirname "$0")/consumer" -B "$work/consumer" -G Ninja \
  -DCMAKE_PREFIX_PATH="$work/prefix" -DHOST_SOURCE="$host" >/dev/null
cmake --build "$work/consumer" >/dev/null
"$work/consumer/host"
echo "installed library builds and runs hosts through pkg-config and find_package"
