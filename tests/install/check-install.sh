#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds a host outside the tree against it, once
# with pkg-config alone and once with find_package; both hosts must run.
# The version header, the pkg-config file and the project agree on the version, and the
# licence is installed.
# Usage: check-install.sh BUILD_DIR HOST_SOURCE VERSION
set -euo pipefail
build=$1
host=$2
version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
test -f "$work/prefix/include/kivrender/Render.h"
grep -q "^MIT License" "$work/prefix/share/doc/kivrender/LICENSE"

export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig"
cat >"$work/version.cpp" <<'CPP'
#include <kivrender_version.h>
#include <cstdio>
int main()
{
    std::printf("%s %d.%d.%d\n", KIVRENDER_VERSION_STRING, KIVRENDER_VERSION_MAJOR,
                KIVRENDER_VERSION_MINOR, KIVRENDER_VERSION_PATCH);
}
CPP
# shellcheck disable=SC2046
g++ -std=c++17 -o "$work/version" "$work/version.cpp" $(pkg-config --cflags kivrender)
seen="$("$work/version") $(pkg-config --modversion kivrender)"
if [ "$seen" != "$version $version $version" ]; then
  echo "version header and pkg-config say '$seen', the project $version" >&2
  exit 1
fi
# shellcheck disable=SC2046
g++ -std=c++17 -O2 -o "$work/host-pc" "$host" $(pkg-config --cflags --libs kivrender)
"$work/host-pc"

cmake -S "$(dirname "$0")/consumer" -B "$work/consumer" -G Ninja \
  -DCMAKE_PREFIX_PATH="$work/prefix" -DHOST_SOURCE="$host" >/dev/null
cmake --build "$work/consumer" >/dev/null
"$work/consumer/host"
echo "installed library builds and runs hosts through pkg-config and find_package"
