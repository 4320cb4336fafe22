#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows SDK as a new user meets it. The shell blocks of docs/windows.md marked for this
# check are run as they stand (for win64 with the first line's 64-bit alternative), from a
# scratch root that mirrors the checkout (with BUILD_DIR as its build/TARGET) and with HOME in
# scratch, empty: the block that installs the build (or, with "archive", the block that unpacks
# the release archive, which CPack makes from BUILD_DIR first and which lies in that root), then
# the blocks that build examples/win32 against the tree, through pkg-config and through CMake,
# and run each host under Wine. Then the tree is checked (its files, the Win32 example's source
# as the checkout has it, every path its CMake package and pkg-config file name), each host's
# imports, the complete host of docs/visual-cpp.md is built against the tree and run, and the
# first host is run once more by the check program, which reads its window back.
#
#   windows-sdk.sh SOURCE_DIR BUILD_DIR win32|win64 CHECK_PROGRAM [archive]
#                                                                  (WINEPREFIX, DISPLAY set)
#
# Prints one "ok ..." or "FAIL ..." line per check, then "N passed, N failed".
set -uo pipefail
source=$1
build=$2
target=$3
check=$4
mode=${5:-install}
doc=$source/docs/windows.md
listing_doc=$source/docs/visual-cpp.md

passed=0
failed=0
ok() { echo "ok   $*"; passed=$((passed + 1)); }
fail() { echo "FAIL $*"; failed=$((failed + 1)); }
expect() { # expect DESCRIPTION COMMAND...: one check, by the command's status
  local what=$1
  shift
  if "$@"; then ok "$what"; else fail "$what"; fi
}
finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
root=$scratch/checkout
mkdir -p "$root/build" "$scratch/home"
for entry in "$source"/*; do
  [ "$(basename "$entry")" = build ] || ln -s "$entry" "$root/"
done
ln -s "$build" "$root/build/$target"

if [ "$mode" = archive ]; then
  version=$(sed -n 's/^#define KIVRENDER_VERSION_STRING "\(.*\)"$/\1/p' \
    "$build/include/kivrender_version.h")
  name=kivrender-$version-$target
  if ! cpack -G ZIP --config "$build/CPackConfig.cmake" -B "$scratch/packages" \
      >"$scratch/cpack.log" 2>&1; then
    fail "cpack makes the archive: $(tail -n 5 "$scratch/cpack.log")"
    finish
  fi
  archive=$scratch/packages/$name.zip
  expect "cpack makes $name.zip" test -f "$archive"
  [ -f "$archive" ] || finish
  entries=$(unzip -Z1 "$archive")
  echo "$name.zip holds:"
  grep -v '/$' <<<"$entries" | sed 's/^/    /'
  expect "everything in the archive lies in its folder $name/" \
    bash -c '! grep -qv "^$1/" <<<"$2"' _ "$name" "$entries"
  ln -s "$archive" "$root/"
fi

# The marked blocks into one script: the block marked for the mode (install or archive), then
# the unmarked ones in order. The first line names the target: "target=win32 ...  # 64-bit:
# target=win64 ...". The script ends by saying where the tree is.
awk -v mode="$mode" -v own="$scratch/own.sh" -v shared="$scratch/shared.sh" '
  index($0, "<!-- windows-sdk.sh runs the next block") == 1 {
    tag = $0
    sub(/^<!-- windows-sdk.sh runs the next block:? */, "", tag)
    sub(/ *-->$/, "", tag)
    armed = 1
    next
  }
  armed && /^```/ {
    if (inside) {
      inside = 0
      armed = 0
    } else {
      inside = 1
      out = tag == "" ? shared : tag == mode ? own : ""
    }
    next
  }
  inside && out != "" { print > out }
' "$doc"
touch "$scratch/own.sh" "$scratch/shared.sh"
cat "$scratch/own.sh" "$scratch/shared.sh" >"$scratch/commands.sh"
echo 'printf "%s\n" "$sdk" >"$scratch/sdk"' >>"$scratch/commands.sh"
first=$(head -n1 "$scratch/commands.sh")
if ! [[ "$first" =~ ^target=win32\ .*#\ 64-bit:\ (target=win64\ .*)$ ]]; then
  fail "docs/windows.md: the first marked line names the target and its 64-bit alternative (saw: $first)"
  finish
fi
if [ "$target" = win64 ]; then
  sed -i "1s/.*/${BASH_REMATCH[1]}/" "$scratch/commands.sh"
fi

# Run as they stand; wine is followed only to learn which programs the commands ran.
wine() {
  command wine "$@" || return
  case $1 in
    /*) echo "$1" ;;
    *) echo "$PWD/$1" ;;
  esac >>"$scratch/hosts"
}
export -f wine
export scratch
if (cd "$root" && HOME=$scratch/home bash -ex "$scratch/commands.sh") >"$scratch/log" 2>&1; then
  ok "the commands of docs/windows.md run as they stand ($target, $mode)"
else
  fail "the commands of docs/windows.md run as they stand ($target, $mode): these commands"
  sed 's/^/    /' "$scratch/commands.sh"
  echo "  ended their output with:"
  tail -n 30 "$scratch/log" | sed 's/^/    /'
fi
hosts=()
[ -f "$scratch/hosts" ] && mapfile -t hosts <"$scratch/hosts"
if [ ${#hosts[@]} -ge 2 ]; then
  ok "they build and run a host through pkg-config and one through CMake"
else
  fail "they build and run a host through pkg-config and one through CMake (ran: ${hosts[*]:-none})"
fi

# What the commands installed or unpacked.
sdk=$(cat "$scratch/sdk" 2>/dev/null) || sdk=$scratch/home/kivrender-$target
case "$target" in
  win64) triplet=x86_64-w64-mingw32 ;;
  *) triplet=i686-w64-mingw32 ;;
esac
for file in bin/kivrender.dll bin/kivrender.dll.debug bin/avutil-57.dll lib/libkivrender.dll.a \
    lib/kivrender.lib include/kivrender/Render.h include/kivrender/kivrender_version.h \
    lib/pkgconfig/kivrender.pc lib/cmake/kivrender/kivrenderConfig.cmake \
    share/doc/kivrender/LICENSE share/doc/kivrender/windows.md share/doc/kivrender/api.md \
    share/doc/kivrender/visual-cpp.md; do
  expect "installed: $file" test -s "$sdk/$file"
done
for file in host.cpp CMakeLists.txt; do
  expect "installed: the Win32 example's $file, as the checkout has it" \
    cmp -s "$source/examples/win32/$file" "$sdk/share/doc/kivrender/examples/win32/$file"
done
if bash "$source/tests/install/package-paths.sh" "$sdk" >"$scratch/package-paths.log" 2>&1; then
  ok "every path the CMake package and kivrender.pc name is in the tree"
else
  fail "every path the CMake package and kivrender.pc name is in the tree:"
  sed 's/^/    /' "$scratch/package-paths.log"
fi
expect "the tree asks for no Boost" \
  bash -c '! grep -rqi boost "$1/lib/pkgconfig" "$1/lib/cmake" && ! test -e "$1/share/kivrender"' \
  _ "$sdk"
sections=$("$triplet-objdump" -h "$sdk/bin/kivrender.dll" 2>&1)
expect "the installed DLL carries no debug information" \
  bash -c '! grep -q " \.debug_" <<<"$1"' _ "$sections"
"$triplet-objcopy" --dump-section .gnu_debuglink="$scratch/debuglink" "$sdk/bin/kivrender.dll" \
  "$scratch/dll-copy" 2>/dev/null
expect "the installed DLL names its debug file" \
  test "$(head -c 20 "$scratch/debuglink" 2>/dev/null | tr '\0' '|')" = "kivrender.dll.debug|"
expect "the debug file holds the DLL's debug information" \
  bash -c '"$1-objdump" -h "$2" | grep -q " \.debug_info"' _ "$triplet" \
  "$sdk/bin/kivrender.dll.debug"
def=$source/module/kivrender-$target.def
mapfile -t exports < <(awk '/^[ \t]+[^ \t;]+[ \t]+@[0-9]+/ { print $1 }' "$def")
symbols=$(llvm-nm "$sdk/lib/kivrender.lib" 2>/dev/null)
missing=()
for name in "${exports[@]}"; do
  grep -qF "__imp_$name" <<<"$symbols" || missing+=("$name")
done
if [ ${#exports[@]} -eq 7 ] && [ ${#missing[@]} -eq 0 ]; then
  ok "kivrender.lib imports the seven exports of $(basename "$def")"
else
  fail "kivrender.lib imports the seven exports of $(basename "$def") (missing: ${missing[*]})"
fi

# The hosts need kivrender.dll and system DLLs only: none of the compiler's runtime DLLs, whose
# absence makes a program exit at once under Wine with status 53 and no message.
for host in "${hosts[@]}"; do
  imports=$("$triplet-objdump" -p "$host" | awk '/DLL Name:/ { print tolower($3) }' | sort -u)
  stray=$(grep -vxE 'kivrender\.dll|kernel32\.dll|user32\.dll|gdi32\.dll|msvcrt\.dll' \
    <<<"$imports" | tr '\n' ' ')
  if grep -qx 'kivrender.dll' <<<"$imports" && [ -z "$stray" ]; then
    ok "${host#"$root"/} imports kivrender.dll and system DLLs only"
  else
    fail "${host#"$root"/} imports kivrender.dll and system DLLs only (imports: $imports)"
  fi
done
# A build for this Linux machine that finds the tree is told it is Windows', instead of being
# handed a DLL to link.
if cmake -S "$source/tests/install/version-request" -B "$scratch/native-request" \
    -DCMAKE_PREFIX_PATH="$sdk" -DKIV_WANTED_VERSION= >"$scratch/native-request.log" 2>&1; then
  fail "a native Linux build refuses the Windows package"
else
  expect "a native Linux build refuses the Windows package, saying why" \
    grep -q "built for Windows" "$scratch/native-request.log"
fi

# The complete host of docs/visual-cpp.md, as a mingw-w64 g++ host: it must compile against the
# tree as it stands there and run to its end (status 0: Init took its window).
listing=$scratch/listing/video.cpp
mkdir -p "$scratch/listing"
awk 'index($0, "<!-- windows-sdk.sh builds and runs the next block") == 1 { armed = 1; next }
  armed && /^```/ { if (inside) exit; inside = 1; next }
  inside { print }' "$listing_doc" >"$listing"
if [ ! -s "$listing" ]; then
  fail "docs/visual-cpp.md has a marked complete host"
else
  # shellcheck disable=SC2046
  if (export PKG_CONFIG_PATH="$sdk/lib/pkgconfig" &&
      "$triplet-g++-posix" -std=c++17 -O2 -Wall -Wextra -Werror "$listing" \
        -o "$scratch/listing/video.exe" $(pkg-config --cflags --libs kivrender) -static) \
      >"$scratch/listing.log" 2>&1; then
    ok "the complete host of docs/visual-cpp.md compiles against the tree without a warning"
    cp "$sdk"/bin/*.dll "$scratch/listing/"
    if (cd "$scratch/listing" && timeout 60 wine ./video.exe) >>"$scratch/listing.log" 2>&1
    then
      ok "the complete host of docs/visual-cpp.md runs to its end"
    else
      fail "the complete host of docs/visual-cpp.md runs to its end:"
      tail -n 20 "$scratch/listing.log" | sed 's/^/    /'
    fi
  else
    fail "the complete host of docs/visual-cpp.md compiles against the tree without a warning:"
    tail -n 20 "$scratch/listing.log" | sed 's/^/    /'
  fi
fi

if [ ${#hosts[@]} -gt 0 ]; then
  out=$(command wine "$check" "$(winepath -w "${hosts[0]}")" 2>&1 | tr -d '\r')
  grep -E '^(ok|FAIL) ' <<<"$out"
  passed=$((passed + $(grep -c '^ok ' <<<"$out")))
  failed=$((failed + $(grep -c '^FAIL ' <<<"$out")))
  grep -qE '^[0-9]+ passed, [0-9]+ failed$' <<<"$out" || fail "the check program ran to its end"
fi
finish
