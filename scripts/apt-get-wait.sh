#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# apt-get that waits while another package manager runs (unattended upgrades on a fresh
# machine's first boot, an install in another terminal) instead of failing at once. apt-get waits
# for the dpkg locks itself when asked (DPkg::Lock::Timeout); an update that finds the package
# lists locked fails at once even so (apt 2.6), so it is tried again until they are free.
#
#   apt-get-wait.sh APT-GET-ARGUMENTS...     (KIV_APT_WAIT: seconds to wait at most, 600)
set -uo pipefail
deadline=$((SECONDS + ${KIV_APT_WAIT:-600}))
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
said=0
while :; do
  # In English, to tell the lists' lock from other failures.
  LC_ALL=C apt-get -o DPkg::Lock::Timeout=$((deadline - SECONDS)) "$@" 2>"$errors"
  status=$?
  if [ "$status" -ne 0 ] && [ "$SECONDS" -lt "$deadline" ] &&
      grep -q '^E: Could not get lock .*/lists/lock' "$errors"; then
    if [ "$said" = 0 ]; then
      echo "apt-get-wait: another program holds the package lists; waiting for it" >&2
      said=1
    fi
    sleep 1
    continue
  fi
  cat "$errors" >&2
  exit "$status"
done
