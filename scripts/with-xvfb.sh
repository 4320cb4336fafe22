#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a command in a private Xvfb display of its own, so tests neither need nor disturb the
# user's display. Usage: with-xvfb.sh COMMAND [ARG...]
# KIV_XVFB_SCREEN sets the screen (default 1280x1024x24), e.g. for benchmarks with big windows.
# -noreset: the server would otherwise reset each time its last client leaves, refusing
# connections meanwhile, which tests that come and go in quick succession run into.
set -euo pipefail
# shellcheck source=scripts/display-number.sh
source "$(dirname "$0")/display-number.sh"

display=""
for n in $(seq 90 140); do
  if display_free "$n"; then
    display=":$n"
    break
  fi
done
[ -n "$display" ] || { echo "with-xvfb: no free display number" >&2; exit 1; }

Xvfb "$display" -screen 0 "${KIV_XVFB_SCREEN:-1280x1024x24}" -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null || true' EXIT

for _ in $(seq 1 100); do
  [ -e "/tmp/.X11-unix/X${display#:}" ] && xdpyinfo -display "$display" >/dev/null 2>&1 && break
  kill -0 "$xvfb_pid" 2>/dev/null || { echo "with-xvfb: Xvfb did not start" >&2; exit 1; }
  sleep 0.1
done

DISPLAY="$display" "$@"
