#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# shellcheck disable=SC2016 # the variables in single quotes are CMake's, in the files' text
# Every path that an installed tree's CMake package and pkg-config file name must exist in that
# tree: a host that finds the package is otherwise sent to a file that is not there, and learns
# of it only when its build or its program fails. Read from the files' text, so a branch that a
# host of this platform never takes is checked too.
#
#   package-paths.sh PREFIX
#
# Prints each path it checked; exits non-zero when one is missing, or when the tree has no CMake
# package or pkg-config file, or they name no path at all (nothing would have been checked).
set -uo pipefail
prefix=$(realpath "$1")
missing=()
checked=0

check() { # check DESCRIPTION PATH
  local path shown
  path=$(realpath -ms "$2")
  shown=${path#"$prefix"}
  shown=${shown#/}
  checked=$((checked + 1))
  if [ -e "$path" ]; then
    echo "  names ${shown:-.} ($1)"
  else
    missing+=("${shown:-.} ($1)")
  fi
}

mapfile -t configs < <(find "$prefix" -path '*/cmake/kivrender/*.cmake' -type f | sort)
[ ${#configs[@]} -gt 0 ] || { echo "package-paths: no CMake package under $prefix" >&2; exit 1; }
for config in "${configs[@]}"; do
  dir=$(dirname "$config")
  # configure_package_config_file writes every installed path as ${PACKAGE_PREFIX_DIR}/...,
  # the prefix found from the file's own folder.
  package_prefix=
  up=$(sed -n 's|.*get_filename_component(PACKAGE_PREFIX_DIR "${CMAKE_CURRENT_LIST_DIR}/\([^"]*\)" ABSOLUTE).*|\1|p' \
    "$config")
  [ -n "$up" ] && package_prefix=$(realpath -ms "$dir/$up")
  while IFS= read -r named; do
    case $named in
      '${PACKAGE_PREFIX_DIR}'*)
        [ -n "$package_prefix" ] ||
          { echo "package-paths: $config names a path under a prefix it does not set" >&2; exit 1; }
        check "$(basename "$config")" "$package_prefix${named#'${PACKAGE_PREFIX_DIR}'}" ;;
      *) check "$(basename "$config")" "$dir${named#'${CMAKE_CURRENT_LIST_DIR}'}" ;;
    esac
  done < <(grep -oE '\$\{(PACKAGE_PREFIX_DIR|CMAKE_CURRENT_LIST_DIR)\}[^"[:space:];)]*' "$config")
done

mapfile -t pcs < <(find "$prefix" -name kivrender.pc -type f)
[ ${#pcs[@]} -eq 1 ] || { echo "package-paths: ${#pcs[@]} kivrender.pc under $prefix" >&2; exit 1; }
export PKG_CONFIG_PATH
PKG_CONFIG_PATH=$(dirname "${pcs[0]}")
pc() { PKG_CONFIG_SYSROOT_DIR='' PKG_CONFIG_ALLOW_SYSTEM_CFLAGS=1 PKG_CONFIG_ALLOW_SYSTEM_LIBS=1 \
  pkg-config "$@" kivrender; }
for variable in prefix libdir includedir; do
  value=$(pc --variable="$variable")
  [ -n "$value" ] && check "kivrender.pc $variable" "$(realpath -ms "$value")"
done
read -ra includes <<<"$(pc --cflags-only-I)"
for flag in "${includes[@]}"; do check "kivrender.pc Cflags" "$(realpath -ms "${flag#-I}")"; done
library_dirs=()
read -ra flags <<<"$(pc --libs-only-L)"
for flag in "${flags[@]}"; do
  library_dirs+=("$(realpath -ms "${flag#-L}")")
  check "kivrender.pc Libs" "${library_dirs[-1]}"
done
# A library flag names a file in one of the -L folders: -l:FILE that file, -lNAME a shared,
# import or static library of that name, as the linker looks for them.
read -ra flags <<<"$(pc --libs-only-l)"
for flag in "${flags[@]}"; do
  name=${flag#-l}
  case $name in
    :*) candidates=("${name#:}") ;;
    *) candidates=("lib$name.so" "lib$name.dll.a" "lib$name.a") ;;
  esac
  found=
  for dir in "${library_dirs[@]}"; do
    for candidate in "${candidates[@]}"; do
      [ -e "$dir/$candidate" ] && found=$dir/$candidate && break 2
    done
  done
  check "kivrender.pc Libs $flag" "${found:-${library_dirs[0]:-$prefix}/${candidates[0]}}"
done

[ "$checked" -gt 0 ] || { echo "package-paths: the package files name no path" >&2; exit 1; }
if [ ${#missing[@]} -gt 0 ]; then
  echo "package-paths: named by the installed package files but not in the tree:" >&2
  printf '  %s\n' "${missing[@]}" >&2
  exit 1
fi
echo "package-paths: all $checked paths the CMake package and kivrender.pc name exist"
