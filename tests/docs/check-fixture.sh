#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# check-links.sh on a small set of documents with known faults: it must fail and report exactly
# the links of broken.txt (a missing file, missing anchors, an anchor in a linked page), and
# none of the good ones (repeated and punctuated headings, code, links to other sites).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$("$here/check-links.sh" "$here/fixture" 2>/dev/null)
status=$?
[ "$status" -ne 0 ] || { echo "check-links.sh passed documents with broken links"; exit 1; }
if [ "$out" != "$(cat "$here/fixture/broken.txt")" ]; then
  echo "check-links.sh reported:"
  echo "$out"
  echo "instead of:"
  cat "$here/fixture/broken.txt"
  exit 1
fi
echo "check-links.sh reports exactly the broken links of the fixture"
