# shellcheck shell=bash
# SPDX-License-Identifier: MIT
# Sourced by the scripts that start private X servers: display_free N says whether display
# number N can be taken. A server killed without its own clean-up (an Xephyr whose host server
# went first, a SIGKILL) leaves its lock file and socket behind; an X server starting on that
# number finds the lock's process gone and takes the number over, so such a number counts as
# free. Left counted as taken, those numbers would run out on a machine that runs the tests
# often.
display_free() { # N
  local lock=/tmp/.X$1-lock pid
  if [ -e "$lock" ]; then
    pid=$(tr -dc '0-9' <"$lock" 2>/dev/null || true)
    [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null
    return
  fi
  [ ! -e "/tmp/.X11-unix/X$1" ]
}
