#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# package-paths.sh against trees it must refuse: the installed tree with one path of its CMake
# package or pkg-config file turned into one the tree lacks (as the other platform's branch
# once named bin/libkivrender.so.0 on Linux), each of which it must report by name, and the
# tree as installed, which it must pass.
# Usage: package-paths-fixture.sh BUILD_DIR
set -euo pipefail
build=$1
checker=$(dirname "$0")/package-paths.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package-paths-fixture: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/installed" >/dev/null
config=lib/cmake/kivrender/kivrenderConfig.cmake
pc=lib/pkgconfig/kivrender.pc
"$checker" "$work/installed" >"$work/log" 2>&1 || fail "the tree as installed is refused: $(cat "$work/log")"

# FILE|SED EXPRESSION|the path the checker must name as missing
cases=(
  "$config|s#/lib/libkivrender.so.0\"#/bin/libkivrender.so.0\"#|bin/libkivrender.so.0"
  "$config|s#/include/kivrender\"#/include/kivrender-0\"#|include/kivrender-0"
  "$pc|s#^libdir=.*#libdir=\${prefix}/lib64#|lib64"
  "$pc|s#^includedir=.*#includedir=\${prefix}/headers#|headers"
  "$pc|s#-lkivrender#-lkivrender2#|lib/libkivrender2.so"
)
for case in "${cases[@]}"; do
  IFS='|' read -r file expression missing <<<"$case"
  rm -rf "$work/tree"
  cp -a "$work/installed" "$work/tree"
  sed -i "$expression" "$work/tree/$file"
  ! cmp -s "$work/installed/$file" "$work/tree/$file" || fail "'$expression' changes nothing in $file"
  if "$checker" "$work/tree" >"$work/log" 2>&1; then
    fail "a tree whose $file names $missing passes: $(cat "$work/log")"
  fi
  grep -qx "  $missing (.*)" "$work/log" || fail "$missing is not named among: $(cat "$work/log")"
done
echo "package-paths.sh passes the installed tree and names the missing path in ${#cases[@]} broken ones"
