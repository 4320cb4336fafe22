#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian packages as a packager and a host author meet them. CPack makes them from the build
# tree; then their control data (name, version, architecture, and dependencies: the packages of
# exactly the libraries the library links) and their files; then both are unpacked into a
# scratch root, examples/linux is built against that root with CMake and with pkg-config, and
# the check program plays a clip with each player (DISPLAY set).
# Usage: check-deb.sh BUILD_DIR SOURCE_DIR VERSION CHECK_PROGRAM
set -euo pipefail
build=$1
source=$2
version=$3
check=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "check-deb: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/packages" >"$work/cpack.log" 2>&1 ||
  { tail -n 20 "$work/cpack.log"; fail "cpack failed"; }
arch=$(dpkg --print-architecture)
runtime=$work/packages/libkivrender0_${version}_$arch.deb
development=$work/packages/libkivrender-dev_${version}_$arch.deb
for deb in "$runtime" "$development"; do
  [ -f "$deb" ] || fail "no $(basename "$deb") among: $(ls "$work/packages")"
done
field() { dpkg-deb -f "$1" "$2"; }
for deb in "$runtime" "$development"; do
  for expected in "Version $version" "Architecture $arch"; do
    read -r name value <<<"$expected"
    [ "$(field "$deb" "$name")" = "$value" ] ||
      fail "$(basename "$deb"): $name $(field "$deb" "$name"), not $value"
  done
done

# The files of each package, and nothing else (the demo player belongs to neither).
files() { dpkg-deb -c "$1" | awk '{ print $6 }' | grep -v '/$' | sed 's|^\./||' | sort; }
expect_files() {
  local deb=$1
  shift
  local want seen
  want=$(printf '%s\n' "$@" | sort)
  seen=$(files "$deb")
  [ "$seen" = "$want" ] || fail "$(basename "$deb") holds:
$seen
instead of:
$want"
}
documents=(LICENSE CHANGELOG.md README.md api.md)
expect_files "$runtime" usr/lib/libkivrender.so.0 "usr/lib/libkivrender.so.$version" \
  "${documents[@]/#/usr/share/doc/kivrender/}"
expect_files "$development" usr/include/kivrender/Render.h \
  usr/include/kivrender/kivrender_version.h usr/lib/libkivrender.so usr/lib/pkgconfig/kivrender.pc \
  usr/lib/cmake/kivrender/kivrenderConfig.cmake usr/lib/cmake/kivrender/kivrenderConfigVersion.cmake

# The runtime package depends on the packages of the libraries the library names (NEEDED), as
# the loader finds them here, no more and no fewer; the development package on the runtime one
# of the same version.
dpkg-deb -x "$runtime" "$work/root"
dpkg-deb -x "$development" "$work/root"
lib=$work/root/usr/lib
library=$lib/libkivrender.so.0
mapfile -t needed < <(readelf -d "$library" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ ${#needed[@]} -gt 0 ] || fail "the packaged library names no library"
resolved=$(ldd "$library")
! grep -q 'not found' <<<"$resolved" ||
  fail "the packaged library misses: $(grep 'not found' <<<"$resolved")"
want=()
for soname in "${needed[@]}"; do
  path=$(awk -v n="$soname" '$1 == n { print $3 }' <<<"$resolved")
  [ -n "$path" ] || fail "ldd does not resolve $soname"
  # On a merged /usr, dpkg knows a library by one of the names that lead to it.
  package=
  for name in "$path" "$(realpath "$path")" "$(realpath "$path" | sed 's|^/usr||')"; do
    package=$(dpkg-query -S "$name" 2>/dev/null | head -n1 | cut -d: -f1) && break
  done
  [ -n "$package" ] || fail "no package holds $path"
  want+=("$package")
done
want_list=$(printf '%s\n' "${want[@]}" | sort -u)
depends=$(field "$runtime" Depends)
seen_list=$(tr ',' '\n' <<<"$depends" | sed -E 's/^ *//; s/ *\(.*//' | grep -v '^$' | sort -u)
[ "$seen_list" = "$want_list" ] ||
  fail "libkivrender0 depends on: $depends; the library links the packages: $(echo $want_list)"
[ "$(field "$development" Depends)" = "libkivrender0 (= $version)" ] ||
  fail "libkivrender-dev depends on: $(field "$development" Depends)"

# Built against the scratch root, a player must take the library from there.
from_the_root() {
  local ours
  ours=$(ldd "$1" | awk '$1 == "libkivrender.so.0" { print $3 }')
  [ -n "$ours" ] && [ "$(realpath "$ours")" = "$(realpath "$library")" ] ||
    fail "$1 takes libkivrender.so.0 from '${ours:-nowhere}', not the unpacked package"
}
warnings="-Wall -Wextra -Wpedantic -Werror"
cmake -S "$source/examples/linux" -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$work/root/usr" \
  -DCMAKE_CXX_FLAGS="$warnings" >/dev/null
cmake --build "$work/cmake" >/dev/null
from_the_root "$work/cmake/player"

export PKG_CONFIG_PATH=$lib/pkgconfig
# shellcheck disable=SC2046,SC2086
g++ -std=c++17 $warnings "$source/examples/linux/player.cpp" -o "$work/player-pc" -pthread \
  $(pkg-config --cflags --libs kivrender libavformat libavcodec libavutil xcb)
export LD_LIBRARY_PATH=$lib
from_the_root "$work/player-pc"

cd "$work"
for player in "$work/cmake/player" "$work/player-pc"; do
  KIV_EXAMPLE_PLAYER=$player "$check" --gtest_filter='Clips/ExamplePlayer.*/odd_*'
done
echo "packages: libkivrender0 and libkivrender-dev $version; dependencies: $(echo $want_list);" \
  "the example builds and plays against them through CMake and pkg-config"
