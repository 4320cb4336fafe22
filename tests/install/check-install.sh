#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a scratch prefix and checks it as a host outside the tree sees it:
# nothing of ours but the one library, which exports the seven members of CRender and needs no
# other library of ours; then builds a host against it, once with pkg-config alone and once
# with find_package; both hosts must run, and the pkg-config file gives them no run path. The
# version header, the pkg-config file and the project agree on the version, find_package takes
# the versions a host may build against and refuses the others (and a build for Windows), every
# path the CMake package and the pkg-config file name lies in the installed tree, and the
# licence is installed.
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
"$(dirname "$0")/package-paths.sh" "$prefix" >"$work/package-paths.log" 2>&1 ||
  { cat "$work/package-paths.log" >&2; fail "the package files name paths the tree lacks"; }
grep -q 'names lib/libkivrender.so.0 (kivrenderConfig.cmake)' "$work/package-paths.log" ||
  fail "the CMake package does not name the library: $(cat "$work/package-paths.log")"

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
# No run path from the pkg-config file: a host links with its flags alone and finds the library
# where its own run path or the loader's paths say.
libs=$(pkg-config --libs kivrender)
[[ "$libs" != *rpath* ]] || fail "the pkg-config file gives a run path: $libs"
# shellcheck disable=SC2046,SC2086
g++ -std=c++17 -O2 $flags -o "$work/host-pc" "$host" $(pkg-config --cflags --libs kivrender)
if readelf -d "$work/host-pc" | grep -qE 'RPATH|RUNPATH'; then
  fail "a host linked with the pkg-config flags has a run path: $(readelf -d "$work/host-pc" |
    grep -E 'RPATH|RUNPATH')"
fi
LD_LIBRARY_PATH=$lib only_the_library "$work/host-pc"
LD_LIBRARY_PATH=$lib "$work/host-pc"

cmake -S "$(dirname "$0")/consumer" -B "$work/consumer" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" -DHOST_SOURCE="$host" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$work/consumer" >/dev/null
only_the_library "$work/consumer/host"
"$work/consumer/host"

# The versions find_package accepts. Before 1.0 a minor release may change what hosts build
# against, so only the same minor version is taken there; from 1.0 on any older request of the
# same major version. A newer request, or another major version, is always refused.
IFS=. read -r major minor _ <<<"$version"
older=no
[ "$major" -gt 0 ] && older=yes
requests=("$major.$minor yes" "$version yes" "$major.$((minor + 1)) no" "$((major + 1)).0 no")
[ "$minor" -gt 0 ] && requests+=("$major.$((minor - 1)) $older")
[ "$major" -gt 0 ] && requests+=("$((major - 1)).$minor no")
for request in "${requests[@]}"; do
  read -r wanted expected <<<"$request"
  rm -rf "$work/request"
  if cmake -S "$(dirname "$0")/version-request" -B "$work/request" -DCMAKE_PREFIX_PATH="$prefix" \
      -DKIV_WANTED_VERSION="$wanted" >"$work/request.log" 2>&1; then
    taken=yes
  else
    taken=no
  fi
  [ "$taken" = "$expected" ] ||
    fail "find_package(kivrender $wanted) of $version: taken '$taken', expected '$expected'"
done
# A build for Windows that finds this tree is told it is Linux's, instead of being handed a
# shared object to link.
rm -rf "$work/request"
if cmake -S "$(dirname "$0")/version-request" -B "$work/request" -DCMAKE_SYSTEM_NAME=Windows \
    -DCMAKE_PREFIX_PATH="$prefix" -DKIV_WANTED_VERSION="$version" >"$work/request.log" 2>&1; then
  fail "a build for Windows takes the Linux package"
fi
grep -q "built for Linux" "$work/request.log" ||
  fail "a build for Windows is refused the Linux package without saying why: $(cat "$work/request.log")"
echo "installed: one library of ours, seven exports; the package files name only what is" \
  "installed; hosts build and run through pkg-config (no run path) and find_package;" \
  "find_package refuses other minor versions"
