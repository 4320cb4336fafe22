#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What a host's file that includes our public headers makes the compiler read, as C++11 with
# nothing but our include directories on the path: every header must be ours (in one of those
# directories) or belong to the compiler, its C++ library or the C library, as the Debian
# package that installed it says. Another library's header (Boost's, FFmpeg's, xcb's) fails.
#   check-own-headers.sh COMPILER SOURCE INCLUDE_DIR...
set -euo pipefail
compiler=$1
source=$2
shift 2
ours=()
flags=()
for dir in "$@"; do
  ours+=("$(realpath "$dir")/")
  flags+=("-I$dir")
done
fail() { echo "check-own-headers: $*" >&2; exit 1; }

# The dependency rule: "target: file file \" continued over lines.
deps=$("$compiler" -std=c++11 -M "${flags[@]}" "$source") || fail "$compiler could not read $source"
mapfile -t files < <(sed -e 's/^[^:]*://' -e 's/\\$//' <<<"$deps" | tr -s ' \t' '\n' | grep -v '^$')

others=()
count=0
for file in "${files[@]}"; do
  path=$(realpath "$file")
  [ "$path" = "$(realpath "$source")" ] && continue
  mine=0
  for dir in "${ours[@]}"; do
    [[ "$path" == "$dir"* ]] && mine=1
  done
  if [ "$mine" = 1 ]; then count=$((count + 1)); else others+=("$path"); fi
done
[ "$count" -ge 1 ] || fail "no header of ours was read (${#files[@]} files)"

# The C library, the kernel's headers it uses, and the compilers' own headers and C++ libraries.
system='^(libc6-dev|linux-libc-dev|libstdc\+\+-[0-9]+-dev|libgcc-[0-9]+-dev'
system+='|libc\+\+-[0-9]+-dev|libc\+\+abi-[0-9]+-dev|libclang-common-[0-9]+-dev)$'
stray=()
for path in "${others[@]}"; do
  owners=$(dpkg-query -S "$path" 2>/dev/null | sed -n "s|: $path\$||p" | head -n1) || true
  [ -n "$owners" ] || { stray+=("$path (no package)"); continue; }
  IFS=', ' read -r -a packages <<<"$owners"
  for package in "${packages[@]}"; do
    [[ "${package%%:*}" =~ $system ]] || stray+=("$path ($package)")
  done
done
if [ ${#stray[@]} -gt 0 ]; then
  printf '  %s\n' "${stray[@]}" >&2
  fail "${#stray[@]} headers read are neither ours nor the compiler's or the C library's"
fi
echo "$count headers of ours, ${#others[@]} of the compiler and the C library, nothing else"
