#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# install-deps.sh while another package manager holds apt's locks: it must wait for them and then
# install, not fail at once. apt works on a scratch state (APT_CONFIG): a status file of its own,
# empty lists and cache, no sources, and one package that only this state has installed. The
# machine's dpkg does not know that package, so install-deps.sh finds it missing and runs
# apt-get update and install for it, while another process holds the scratch package lists'
# lock for 2 s and the scratch dpkg frontend lock for 4 s.
# Usage: check-apt-wait.sh SOURCE_DIR. Root only (elsewhere install-deps.sh runs apt-get through
# sudo, which drops APT_CONFIG): exits 77, skipped, otherwise.
set -euo pipefail
source=$1
[ "$(id -u)" -eq 0 ] || { echo "check-apt-wait: not root, skipped"; exit 77; }
work=$(mktemp -d)
holder=
trap '[ -z "$holder" ] || kill "$holder" 2>/dev/null || true; rm -rf "$work"' EXIT
fail() { echo "check-apt-wait: $*" >&2; exit 1; }

probe=kiv-lock-probe
mkdir -p "$work"/{dpkg,lists/partial,cache/archives/partial,sources,preferences}
touch "$work/dpkg/lock" "$work/dpkg/lock-frontend" "$work/lists/lock"
cat >"$work/dpkg/status" <<STATUS
Package: $probe
Status: install ok installed
Priority: optional
Section: misc
Installed-Size: 1
Maintainer: nobody
Architecture: all
Version: 1.0
Description: a package only the scratch state has
 It stands for one that another install has just put on the machine.
STATUS
cat >"$work/apt.conf" <<CONF
Dir::State::status "$work/dpkg/status";
Dir::State::Lists "$work/lists/";
Dir::Cache "$work/cache/";
Dir::Etc::SourceList "/dev/null";
Dir::Etc::SourceParts "$work/sources/";
Dir::Etc::Preferences "/dev/null";
Dir::Etc::PreferencesParts "$work/preferences/";
CONF
export APT_CONFIG=$work/apt.conf
# Nothing of this may reach the machine's own package state.
settings=$(apt-config dump)
grep -qF "Dir::State::status \"$work/dpkg/status\"" <<<"$settings" ||
  fail "apt does not take the scratch state"
! dpkg-query -W "$probe" >/dev/null 2>&1 || fail "the machine knows $probe"

# Locked as apt and dpkg lock them (fcntl record locks); the file "held" says both are taken.
python3 - "$work" >"$work/holder.log" 2>&1 <<'PY' &
import fcntl, os, sys, time
work = sys.argv[1]
lists = open(os.path.join(work, "lists/lock"), "w")
frontend = open(os.path.join(work, "dpkg/lock-frontend"), "w")
fcntl.lockf(lists, fcntl.LOCK_EX | fcntl.LOCK_NB)
fcntl.lockf(frontend, fcntl.LOCK_EX | fcntl.LOCK_NB)
open(os.path.join(work, "held"), "w").close()
time.sleep(2)
lists.close()
time.sleep(2)
frontend.close()
PY
holder=$!
for _ in $(seq 1 50); do
  [ -e "$work/held" ] && break
  sleep 0.1
done
[ -e "$work/held" ] || fail "the locks could not be taken: $(cat "$work/holder.log")"

if ! bash "$source/scripts/install-deps.sh" "$probe" >"$work/out.log" 2>&1; then
  sed 's/^/  /' "$work/out.log" >&2
  fail "install-deps.sh failed while the locks were held"
fi
# It met the locks held, and got through both.
grep -q "waiting for it" "$work/out.log" || fail "install-deps.sh did not wait for the lists' lock:
$(cat "$work/out.log")"
grep -q "$probe is already the newest version" "$work/out.log" ||
  fail "apt-get install did not run to its end: $(cat "$work/out.log")"
echo "install-deps.sh waited for the package lists' and dpkg's locks, then installed"
