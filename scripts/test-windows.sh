#!/bin/bash
# SPDX-License-Identifier: MIT
# Builds the Windows DLLs (presets win32 and win64) and runs their tests under Wine in a private
# Xvfb display: the unit tests that need no display, the end-to-end suite with the real DLL under
# Wine's OpenGL renderer, the DLL loaded and freed many times, YV12 and I420 pictures at many
# sizes and UnInit right after the last picture, the end-to-end suite again under
# Wine's no3d renderer, the demo player's suite, the Visual C++ face (the public header's names
# in that ABI, and a host built in it), the PE checks of each DLL, and the installed tree (and
# the 32-bit release archive) with the Win32 example built against it as docs/windows.md says.
# Installs what is missing first (Debian 12, as root or with sudo). Safe to run again: libavutil,
# the Wine prefixes and the build trees are reused.
#
#   scripts/test-windows.sh [win32] [win64]      (both when none is named)
#
# Ends with the line "N passed, N failed" over all Windows suites; exits non-zero on a failure.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cache=${KIV_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/kivrender}
export KIV_CACHE_DIR=$cache
mkdir -p "$cache"
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(win32 win64)
# Bounds for one Wine run; a hung program must not hold the whole test command.
unit_timeout=${KIV_WINE_UNIT_TIMEOUT:-300}
e2e_timeout=${KIV_WINE_E2E_TIMEOUT:-300}
# The picture suite shows some 500 renderers' pictures and stops 200 more: a few minutes.
pictures_timeout=${KIV_WINE_PICTURES_TIMEOUT:-900}

passed=0
failed=0
failures=()
xvfb_pid=
started_prefixes=()

log() { printf '\n=== %s\n' "$*"; }

cleanup() {
  for p in "${started_prefixes[@]}"; do WINEPREFIX=$p timeout 20 wineserver -k 2>/dev/null; done
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; fi
}
trap cleanup EXIT

fail_setup() {
  echo "test-windows.sh: $*" >&2
  echo "0 passed, 1 failed"
  exit 1
}

# Adds one suite's counts from its GoogleTest XML report. A run that left no report crashed or
# timed out: that is one failure. With "require-run", a skipped test counts as failed too.
count_gtest() {
  local name=$1 xml=$2 rc=$3 mode=${4:-}
  local counts
  if ! counts=$(/usr/bin/python3 - "$xml" "$mode" <<'PY'
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
cases = root.iter("testcase")
p = f = s = 0
for c in cases:
    if c.get("result", "completed") == "suppressed" or c.get("status") == "notrun":
        continue
    if c.find("failure") is not None or c.find("error") is not None:
        f += 1
    elif c.find("skipped") is not None or c.get("result") == "skipped":
        s += 1
    else:
        p += 1
if sys.argv[2] == "require-run":
    f += s
print(p, f, s)
PY
  ); then
    counts="0 1 0"
    echo "$name: no report (exit status $rc): crashed or timed out"
  fi
  read -r p f s <<<"$counts"
  # A clean report with a failing exit status still fails the suite.
  if [ "$f" -eq 0 ] && [ "$rc" -ne 0 ]; then f=1; fi
  echo "$name: $p passed, $f failed${s:+, $s skipped}"
  passed=$((passed + p))
  failed=$((failed + f))
  [ "$f" -eq 0 ] || failures+=("$name")
}

run_gtest() {
  local name=$1 exe=$2 limit=$3 mode=$4
  shift 4
  local xml=$results/$name.xml
  rm -f "$xml"
  log "$name"
  (cd "$results" && timeout -k 10 "$limit" wine "$exe" --gtest_output="xml:$name.xml" "$@") \
    >"$results/$name.log" 2>&1
  local rc=$?
  grep -E '^\[ *(FAILED|PASSED|SKIPPED) *\]|Failure|saw ' "$results/$name.log" | head -40
  count_gtest "$name" "$xml" "$rc" "$mode"
}

# Adds the counts of a program that prints one "ok"/"FAIL" line per check and ends with
# "N passed, N failed". No such last line (a crash, a timeout) is one failure.
run_checks() {
  local name=$1 limit=$2
  shift 2
  log "$name"
  (cd "$results" && timeout -k 10 "$limit" "$@") >"$results/$name.log" 2>&1
  local rc=$? p f
  grep -v -E '^ok |^[0-9]+ passed, [0-9]+ failed$' "$results/$name.log" | head -40
  read -r p _ f _ <<<"$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$results/$name.log" | tail -n1)"
  if ! [[ "$p" =~ ^[0-9]+$ && "$f" =~ ^[0-9]+$ ]]; then
    echo "$name: no totals (exit status $rc): crashed or timed out"
    p=0
    f=1
  fi
  if [ "$f" -eq 0 ] && [ "$rc" -ne 0 ]; then f=1; fi
  echo "$name: $p passed, $f failed"
  passed=$((passed + p))
  failed=$((failed + f))
  [ "$f" -eq 0 ] || failures+=("$name")
}

free_display() {
  local n
  for _ in $(seq 1 50); do
    n=$((50 + RANDOM % 50))
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || { echo "$n"; return 0; }
  done
  return 1
}

start_xvfb() {
  local n
  for _ in 1 2 3; do
    n=$(free_display) || break
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >"$cache/xvfb.log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 1 50); do
      if xdpyinfo -display ":$n" >/dev/null 2>&1; then
        export DISPLAY=":$n"
        return 0
      fi
      kill -0 "$xvfb_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=
  done
  return 1
}

start=$(date +%s)
log "packages"
"$root/scripts/setup-wine.sh" packages || fail_setup "installing the packages failed"

for t in "${targets[@]}"; do
  log "build $t"
  (cd "$root" && cmake --preset "$t" >"$cache/configure-$t.log" 2>&1) ||
    { tail -40 "$cache/configure-$t.log"; fail_setup "configuring $t failed"; }
  (cd "$root" && cmake --build --preset "$t" 2>&1 | tail -3; exit "${PIPESTATUS[0]}") ||
    fail_setup "building $t failed"
done
echo "built in $(($(date +%s) - start)) s"

start_xvfb || fail_setup "no Xvfb display could be started"
echo "Xvfb on $DISPLAY"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset WINE_D3D_CONFIG

for t in "${targets[@]}"; do
  case "$t" in
    win32) arch=i686; def=$root/module/kivrender-win32.def ;;
    win64) arch=x86_64; def=$root/module/kivrender-win64.def ;;
    *) fail_setup "unknown target $t" ;;
  esac
  bin=$root/build/$t/bin
  results=$root/build/$t/wine-results
  mkdir -p "$results"
  export WINEPREFIX=$cache/wine-$t
  log "Wine prefix $WINEPREFIX"
  "$root/scripts/setup-wine.sh" prefix "$WINEPREFIX" "$t" || fail_setup "no Wine prefix for $t"
  started_prefixes+=("$WINEPREFIX")

  run_gtest "$t.unit" "$bin/kiv_unit_tests.exe" "$unit_timeout" ""
  run_gtest "$t.e2e" "$bin/kiv_wine_e2e.exe" "$e2e_timeout" "" --gtest_filter=-*No3d*
  run_gtest "$t.unload" "$bin/kiv_wine_unload.exe" "$e2e_timeout" ""
  run_gtest "$t.pictures" "$bin/kiv_wine_pictures.exe" "$pictures_timeout" ""
  WINE_D3D_CONFIG=renderer=no3d \
    run_gtest "$t.e2e-no3d" "$bin/kiv_wine_e2e.exe" "$e2e_timeout" require-run \
    --gtest_filter=*No3d*

  # Other parts' Wine suites (the demo player's), when the build has them.
  for exe in "$bin"/*_wine_tests.exe; do
    [ -e "$exe" ] || continue
    name=$(basename "$exe" .exe)
    run_gtest "$t.$name" "$exe" "$e2e_timeout" ""
  done

  # A Visual C++ host's view: the public header's names against the export list, then the
  # host built in that ABI, under Wine.
  run_checks "$t.header-names" 60 /usr/bin/python3 "$root/tests/vchost/check_header_names.py" \
    --nm "$(command -v llvm-nm)" --def "$def" "$root/build/$t/tests/vchost/HeaderFace.obj"
  run_checks "$t.vc-host" "$e2e_timeout" wine "$bin/kiv_vc_host.exe"

  avutil=$(ls "$bin"/avutil-*.dll 2>/dev/null | head -n1)
  run_checks "$t.pe" 60 /usr/bin/python3 "$root/scripts/pe_check.py" --machine "$arch" \
    --def "$def" ${avutil:+--avutil "$avutil"} "$bin/kivrender.dll"

  # The installed tree as docs/windows.md has a host use it, the Win32 example built both ways.
  run_checks "$t.sdk" "$e2e_timeout" bash "$root/tests/examples/windows-sdk.sh" "$root" \
    "$root/build/$t" "$t" "$bin/kiv_example_host_check.exe"
  # The release archive, unpacked into an empty folder and used as the same page says; the
  # 32-bit one stands for both, which CPack makes alike.
  if [ "$t" = win32 ]; then
    run_checks "$t.archive" "$e2e_timeout" bash "$root/tests/examples/windows-sdk.sh" "$root" \
      "$root/build/$t" "$t" "$bin/kiv_example_host_check.exe" archive
  fi
done

echo
echo "Windows suites took $(($(date +%s) - start)) s; reports in build/<target>/wine-results"
[ ${#failures[@]} -eq 0 ] || echo "failing suites: ${failures[*]}"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
