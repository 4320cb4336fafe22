#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The demo: installs what is missing, builds the linux preset, plays kivplay's built-in test
# pattern for a few seconds and leaves a screenshot of the window.
#
#   scripts/demo.sh [SCREENSHOT.png]      (default ./kivplay-demo.png)
#
# Without DISPLAY the player runs in a private Xvfb display.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
shot=${1:-$PWD/kivplay-demo.png}
case "$shot" in /*) ;; *) shot=$PWD/$shot ;; esac

"$root/scripts/install-deps.sh"

cd "$root"
cmake --preset linux
cmake --build --preset linux

player=$root/build/linux/tools/kivplay/kivplay
# 100 pictures at 25 fps: four seconds of scrolling bars and a running frame counter.
args=(--frames 100 --screenshot "$shot")
if [ -n "${DISPLAY:-}" ]; then
  "$player" "${args[@]}"
else
  "$root/scripts/with-xvfb.sh" "$player" "${args[@]}"
fi

echo "screenshot: $shot"
