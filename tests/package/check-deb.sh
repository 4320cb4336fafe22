#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian packages as a packager, a host author and a user meet them. CPack makes them from
# the build tree; then their control data (name, version, architecture, and dependencies: the
# packages of exactly the libraries the library and the player link) and their files; then all
# three are unpacked into a scratch root, examples/linux is built against that root with CMake
# and with pkg-config, the check program plays a clip with each player (DISPLAY set), and the
# packaged kivplay runs from the root and its manual page formats.
# Usage: check-deb.sh BUILD_DIR SOURCE_DIR VERSION CHECK_PROGRAM [WITH_PLAYER]
# WITH_PLAYER is 1 (the default) when the build has kivplay, so that it packs the third package.
set -euo pipefail
build=$1
source=$2
version=$3
check=$4
with_player=${5:-1}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "check-deb: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/packages" >"$work/cpack.log" 2>&1 ||
  { tail -n 20 "$work/cpack.log"; fail "cpack failed"; }
arch=$(dpkg --print-architecture)
runtime=$work/packages/libkivrender0_${version}_$arch.deb
development=$work/packages/libkivrender-dev_${version}_$arch.deb
player=$work/packages/kivplay_${version}_$arch.deb
packages=("$runtime" "$development")
[ "$with_player" = 1 ] && packages+=("$player")
for deb in "${packages[@]}"; do
  [ -f "$deb" ] || fail "no $(basename "$deb") among: $(ls "$work/packages")"
done
[ "$with_player" = 1 ] || [ ! -e "$player" ] || fail "a kivplay package from a build without it"
field() { dpkg-deb -f "$1" "$2"; }
for deb in "${packages[@]}"; do
  for expected in "Version $version" "Architecture $arch"; do
    read -r name value <<<"$expected"
    [ "$(field "$deb" "$name")" = "$value" ] ||
      fail "$(basename "$deb"): $name $(field "$deb" "$name"), not $value"
  done
done

# The files of each package, and nothing else (the demo player is in its own alone).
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
[ "$with_player" = 1 ] && expect_files "$player" usr/bin/kivplay usr/share/man/man1/kivplay.1

# Each binary package depends on the packages of the libraries its program names (NEEDED), as
# the loader finds them here, no more and no fewer: the library's from the system; the
# player's from the system and libkivrender0, of the same version, from the scratch root. The
# development package depends on the runtime one of the same version.
for deb in "${packages[@]}"; do
  dpkg-deb -x "$deb" "$work/root"
done
lib=$work/root/usr/lib
library=$lib/libkivrender.so.0
kivplay=$work/root/usr/bin/kivplay
# The packages of the libraries that $1 names, one a line, sorted; the library of the scratch
# root as libkivrender0.
linked_packages() {
  local binary=$1 resolved soname path package name
  local -a needed
  mapfile -t needed < <(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  [ ${#needed[@]} -gt 0 ] || fail "$binary names no library"
  resolved=$(ldd "$binary")
  ! grep -q 'not found' <<<"$resolved" ||
    fail "$binary misses: $(grep 'not found' <<<"$resolved")"
  for soname in "${needed[@]}"; do
    path=$(awk -v n="$soname" '$1 == n { print $3 }' <<<"$resolved")
    [ -n "$path" ] || fail "ldd does not resolve $soname for $binary"
    if [ "$(realpath "$path")" = "$(realpath "$library")" ]; then
      echo libkivrender0
      continue
    fi
    # On a merged /usr, dpkg knows a library by one of the names that lead to it.
    package=
    for name in "$path" "$(realpath "$path")" "$(realpath "$path" | sed 's|^/usr||')"; do
      package=$(dpkg-query -S "$name" 2>/dev/null | head -n1 | cut -d: -f1) && break
    done
    [ -n "$package" ] || fail "no package holds $path"
    echo "$package"
  done | sort -u
}
# The package names of a Depends field, one a line, sorted.
depends_names() { tr ',' '\n' <<<"$1" | sed -E 's/^ *//; s/ *\(.*//' | grep -v '^$' | sort -u; }
expect_depends() {
  local deb=$1 binary=$2 want depends
  want=$(linked_packages "$binary") || exit 1
  depends=$(field "$deb" Depends)
  [ "$(depends_names "$depends")" = "$want" ] ||
    fail "$(basename "$deb") depends on: $depends; its program links the packages: $(echo $want)"
}
expect_depends "$runtime" "$library"
want_list=$(linked_packages "$library")
if [ "$with_player" = 1 ]; then
  expect_depends "$player" "$kivplay"
  grep -qx 'libkivrender0 (= '"$version"')' < <(field "$player" Depends | tr ',' '\n' | sed 's/^ *//') ||
    fail "kivplay depends on: $(field "$player" Depends), not on libkivrender0 (= $version)"
  grep -q '^libavcodec' < <(depends_names "$(field "$player" Depends)") ||
    fail "kivplay depends on no libavcodec package: $(field "$player" Depends)"
fi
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
for example in "$work/cmake/player" "$work/player-pc"; do
  KIV_EXAMPLE_PLAYER=$example "$check" --gtest_filter='Clips/ExamplePlayer.*/odd_*'
done

# The packaged player as a user starts it: from the root, without LD_LIBRARY_PATH, taking the
# library of the root; and its page, as man shows it.
if [ "$with_player" = 1 ]; then
  unset LD_LIBRARY_PATH
  from_the_root "$kivplay"
  [ "$(env -u DISPLAY "$kivplay" --version)" = "kivplay (kivrender $version)" ] ||
    fail "the packaged kivplay --version says: $(env -u DISPLAY "$kivplay" --version 2>&1)"
  MANWIDTH=80 man -l "$work/root/usr/share/man/man1/kivplay.1" >"$work/page.txt" 2>"$work/man.err" ||
    fail "man -l on the packaged page failed: $(cat "$work/man.err")"
  grep -q '^NAME' "$work/page.txt" && grep -q 'kivplay' "$work/page.txt" ||
    fail "man formats the packaged page as: $(head -c 300 "$work/page.txt")"
  player_note="; the packaged kivplay runs and its page formats"
else
  player_note=" (a build without kivplay: no kivplay package)"
fi
echo "packages: $(for deb in "${packages[@]}"; do basename "$deb" | cut -d_ -f1; done | paste -sd' ')" \
  "$version; dependencies of the library: $(echo $want_list); the example builds and plays" \
  "against them through CMake and pkg-config$player_note"
