#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a scratch prefix and checks kivplay's manual page there: installed
# in share/man/man1 as the source holds it, found by man kivplay with the prefix's bin on PATH,
# formatted without a warning from groff, naming every option that kivplay --help names, and
# saying, as --help does, that kivplay plays no audio.
# Usage: check-man-page.sh BUILD_DIR MAN_SOURCE KIVPLAY
set -uo pipefail
build=$1
source=$2
kivplay=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL $*"; status=1; }

cmake --install "$build" --prefix "$work/prefix" >/dev/null || fail "cmake --install"
page=$work/prefix/share/man/man1/kivplay.1
if ! cmp -s "$source" "$page"; then
  fail "share/man/man1/kivplay.1 is not installed as the source holds it"
else
  warnings=$(groff -man -ww -z "$page" 2>&1)
  [ -z "$warnings" ] || fail "groff warns about the page: $warnings"
  found=$(PATH="$work/prefix/bin:$PATH" env -u MANPATH man -w kivplay 2>/dev/null)
  [ "$found" = "$page" ] ||
    fail "man kivplay, with the prefix's bin on PATH, finds '${found:-nothing}', not $page"
  MANWIDTH=80 man -l "$page" >"$work/page.txt" 2>/dev/null
  [ -s "$work/page.txt" ] || fail "man formats the page as nothing"
  for text in "$(tr '\n' ' ' <"$work/page.txt" | tr -s ' ')" "$("$kivplay" --help | tr '\n' ' ')"; do
    grep -q "plays no audio" <<<"$text" || fail "the page or --help does not say it plays no audio"
  done
  # The items of the OPTIONS section: the lines that start an entry there, with the - that
  # groff may print as a Unicode hyphen or minus made plain.
  items=$(sed -e 's/‐/-/g; s/−/-/g' "$work/page.txt" |
    awk '/^OPTIONS$/ { inside = 1; next } /^[A-Z]/ { inside = 0 } inside && /^       -/')
  options=$("$kivplay" --help | grep -oE -- '(^| )-(-[a-z]+|[a-z])\b' | tr -d ' ' | sort -u)
  [ -n "$options" ] || fail "kivplay --help names no options"
  for option in $options; do
    grep -qE -- "(^| )$option( |,|$)" <<<"$items" || fail "the page has no entry for $option"
  done
fi
[ "$status" -eq 0 ] && echo "ok   kivplay.1 installed, formatted and naming ${options//$'\n'/ }"
exit "$status"
