#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a scratch prefix and checks it as a host outside the tree sees it:
# nothing of ours but the one library, which exports the seven members of CRender and needs no
# other library of ours; then builds a host against it, once with pkg-config alone and once
# with find_package; both hosts must run. The version header, the pkg-config file and the
# project agree on the version, and the licence is installed.
# Usage: check-install.sh BUILD_DIR SOURCE_DIR VERSION [HOST_FLAGS]
# HOST_FLAGS: compiler flags of the hosts (the sanitizer runtime of a sanitized build).
set -euo pipefail
build=$1
source=$2
version=$3
flags=${4:-}
host=$source/tests/module/HostProgram.cpp
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "check-install: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/prefix" >/dev/null
prefix=$work/prefix
lib=$prefix/lib
test -f "$prefix/include/kivrender/Render.h" || fail "no public header"
grep -q "^MIT License" "$prefix/share/doc/kivrender/LICENSE" || fail "no licence installed"

# The one library: libkivrender.so and its versioned names, nothing else of ours.
for file in "$lib"/*; do
  [ -d "$file" ] && continue
  case $(basename "$file") in
    libkivrender.so | libkivrender.so.0 | libkivrender.so.0.*) ;;
    *) fail "installed beside the library: $(basename "$file")" ;;
  esac
done
test -f "$lib/libkivrender.so.0" || fail "no libkivrender.so.0"
cmake -DLIBRARY="$lib/libkivrender.so.0" -P "$source/tests/module/CheckExports.cmake" >/dev/null ||
  fail "the installed library exports more or less than CRender's seven members"
if ldd "$lib/libkivrender.so.0" | grep -q 'libkiv'; then
  fail "the library needs another library of ours: $(ldd "$lib/libkivrender.so.0" | grep libkiv)"
fi

# Of ours, a host needs the library alone, found in the prefix.
only_the_library() {
  local ours found
  ours=$(ldd "$1" | awk '/libkiv/ { print $1, $3 }')
  found=${ours#libkivrender.so.0 }
  [ "$ours" != "$found" ] && [ "$(realpath "$found")" = "$(realpath "$lib/libkivrender.so.0")" ] ||
    fail "$1 needs of ours: $ours"
}

export PKG_CONFIG_PATH="$lib/pkgconfig"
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
[ "$seen" = "$version $version $version" ] ||
  fail "version header and pkg-config say '$seen', the project $version"
# shellcheck disable=SC2046,SC2086
g++ -std=c++17 -O2 $flags -o "$work/host-pc" "$host" $(pkg-config --cflags --libs kivrender)
only_the_library "$work/host-pc"
"$work/host-pc"

cmake -S "$(dirname "$0")/consumer" -B "$work/consumer" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" -DHOST_SOURCE="$host" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$work/consumer" >/dev/null
only_the_library "$work/consumer/host"
"$work/consumer/host"
echo "installed: one library of ours, seven exports; hosts build and run through pkg-config and find_package"
