# shellcheck shell=bash
# SPDX-License-Identifier: MIT
# Sourced by the comparison scripts: start_private_display SIZE NAME starts an Xvfb of one
# SIZE screen (e.g. 1920x1080) on the first free display number from :1 to :9 (mpv draws
# through shared memory only below 10), waits until it answers, and exports DISPLAY. It sets
# `display` and `xvfb_pid` for the caller and stops the server when the shell exits (an EXIT
# trap: the caller sets none of its own). NAME starts its messages.
# shellcheck source=scripts/display-number.sh
source "$(dirname "${BASH_SOURCE[0]}")/display-number.sh"

start_private_display() { # SIZE NAME
  local size=$1 name=$2 n
  display=
  for n in $(seq 1 9); do
    if display_free "$n"; then display=":$n"; break; fi
  done
  [ -n "$display" ] || { echo "$name: no free display number below 10" >&2; exit 1; }
  Xvfb "$display" -screen 0 "${size}x24" -nolisten tcp -noreset >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null || true' EXIT
  for _ in $(seq 1 100); do
    xdpyinfo -display "$display" >/dev/null 2>&1 && break
    sleep 0.1
  done
  export DISPLAY=$display
}
