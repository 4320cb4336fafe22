#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a command on a private display whose X server offers a textured XVideo adaptor: an
# Xephyr with glamor acceleration, itself a client of a private Xvfb started with GLX (Mesa's
# software GL). Usage: with-xephyr.sh COMMAND [ARG...]
#
# KIV_XEPHYR_SCREEN sets Xephyr's screen (default 1280x720); KIV_XEPHYR_BELOW_TEN=1 picks a
# display number below 10 for Xephyr (mpv draws through shared memory only there).
# The command finds the outer server's display in KIV_XEPHYR_HOST.
# Exits 3 without running the command when either server does not start, or when Xephyr runs
# without glamor's adaptor (a machine whose GL cannot drive glamor): such a machine has no
# display to test the XVideo path on, which a test run must not count as a pass. Otherwise it
# exits with the command's status.
set -euo pipefail
# shellcheck source=scripts/display-number.sh
source "$(dirname "$0")/display-number.sh"

free_display() { # FIRST LAST: the lowest free display number in the range
  local n
  for n in $(seq "$1" "$2"); do
    if display_free "$n"; then
      echo "$n"
      return 0
    fi
  done
  return 1
}

wait_for() { # DISPLAY PID NAME
  for _ in $(seq 1 150); do
    xdpyinfo -display "$1" >/dev/null 2>&1 && return 0
    kill -0 "$2" 2>/dev/null || { echo "with-xephyr: $3 did not start" >&2; return 1; }
    sleep 0.1
  done
  echo "with-xephyr: $3 did not answer" >&2
  return 1
}

if [ "${KIV_XEPHYR_BELOW_TEN:-}" = 1 ]; then
  inner=$(free_display 1 9) || { echo "with-xephyr: no free display number below 10" >&2; exit 3; }
  outer=$(free_display 141 190) || { echo "with-xephyr: no free display number" >&2; exit 3; }
else
  outer=$(free_display 141 190) || { echo "with-xephyr: no free display number" >&2; exit 3; }
  inner=$(free_display $((outer + 1)) 199) || { echo "with-xephyr: no free display number" >&2; exit 3; }
fi

pids=()
# Xephyr goes first and is waited for: killed after its host server, it dies of the lost
# connection without removing its lock file and socket.
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
}
trap cleanup EXIT

log=$(mktemp)
# Room for Xephyr's window whatever its screen, so that nothing of it is clipped away.
Xvfb ":$outer" -screen 0 4096x2304x24 +extension GLX -nolisten tcp -noreset >/dev/null 2>&1 &
pids+=($!)
wait_for ":$outer" "${pids[0]}" Xvfb || exit 3

DISPLAY=":$outer" Xephyr -glamor -screen "${KIV_XEPHYR_SCREEN:-1280x720}" ":$inner" \
  -nolisten tcp -noreset >"$log" 2>&1 &
pids+=($!)
if ! wait_for ":$inner" "${pids[1]}" Xephyr; then
  tail -n 20 "$log" >&2
  exit 3
fi
if ! xvinfo -display ":$inner" 2>/dev/null | grep -q "glamor textured video"; then
  echo "with-xephyr: Xephyr runs without glamor's XVideo adaptor (no usable GL here)" >&2
  tail -n 20 "$log" >&2
  exit 3
fi
rm -f "$log"

# Tests that start an Xephyr of their own run it on the same outer server.
KIV_XEPHYR_HOST=":$outer" DISPLAY=":$inner" "$@"
