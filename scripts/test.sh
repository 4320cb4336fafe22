#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every test of the project, on a fresh Debian 12 machine: installs what is missing, builds the
# plain Linux library, the one with AddressSanitizer and UndefinedBehaviorSanitizer and the one
# with ThreadSanitizer, and runs their suites in a private Xvfb display and the integration
# tests again on a display whose X server offers an XVideo adaptor (scripts/with-xephyr.sh),
# then builds the Windows DLLs and runs their suites under Wine. Exits non-zero if anything
# failed.
set -uo pipefail
cd "$(dirname "$0")/.."

# ffmpeg makes the clips of the demo player's decoding tests.
bash scripts/install-deps.sh ffmpeg || exit 1

passed=0
failed=0
status=0
log_dir=$(mktemp -d)

# Adds the counts of a ctest run ("N% tests passed, F tests failed out of T") to the totals.
count_ctest() {
  local line total fails
  line=$(grep -E "tests passed, [0-9]+ tests? failed out of [0-9]+" "$1" | tail -n 1)
  if [ -z "$line" ]; then
    failed=$((failed + 1))
    return
  fi
  fails=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
  total=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$line")
  passed=$((passed + total - fails))
  failed=$((failed + fails))
}

# ThreadSanitizer's runtime cannot map its shadow memory under some kernels' address-space
# randomisation; its suite runs without randomisation where that can be turned off.
no_aslr=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  no_aslr=(setarch "$(uname -m)" -R)
fi

xvideo_tests='^integration\.|^module\.|^platform\.VideoSurfaceTest\.'

for preset in linux linux-asan linux-tsan; do
  echo "=== $preset: configure and build"
  if ! { cmake --preset "$preset" >"$log_dir/$preset-configure.log" 2>&1 &&
         cmake --build --preset "$preset" >"$log_dir/$preset-build.log" 2>&1; }; then
    cat "$log_dir/$preset-configure.log" "$log_dir/$preset-build.log" 2>/dev/null | tail -n 60
    echo "=== $preset: build failed"
    status=1
    failed=$((failed + 1))
    continue
  fi
  echo "=== $preset: tests"
  runner=()
  [ "$preset" = linux-tsan ] && runner=("${no_aslr[@]}")
  "${runner[@]}" scripts/with-xvfb.sh ctest --preset "$preset" 2>&1 | tee "$log_dir/$preset-test.log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
  count_ctest "$log_dir/$preset-test.log"

  # The same renderer on a server whose XVideo adaptor does the conversion and scaling (Xephyr
  # with glamor): the integration and at-return tests, the module tests (unloading, failed
  # allocations) and the XVideo tests.
  echo "=== $preset: tests on a display with XVideo"
  KIV_EXPECT_XVIDEO=1 "${runner[@]}" scripts/with-xephyr.sh ctest --preset "$preset" \
    -R "$xvideo_tests" 2>&1 | tee "$log_dir/$preset-xvideo.log"
  xvideo_status=${PIPESTATUS[0]}
  if [ "$xvideo_status" -eq 3 ]; then
    # No display with an adaptor could be made here (Xephyr without glamor's GL).
    if [ -n "${CI:-}" ]; then
      echo "=== $preset: no display with XVideo, and CI is set: that fails"
      status=1
      failed=$((failed + 1))
    else
      echo "=== $preset: no display with XVideo here: those tests skipped"
    fi
  else
    [ "$xvideo_status" -eq 0 ] || status=1
    count_ctest "$log_dir/$preset-xvideo.log"
  fi
done

if [ -f scripts/test-windows.sh ]; then
  echo "=== windows: DLLs under Wine"
  bash scripts/test-windows.sh 2>&1 | tee "$log_dir/windows.log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
  line=$(grep -E "^([A-Za-z]+: )?[0-9]+ passed, [0-9]+ failed" "$log_dir/windows.log" | tail -n 1)
  if [ -n "$line" ]; then
    passed=$((passed + $(sed -E 's/^([A-Za-z]+: )?([0-9]+) passed.*/\2/' <<<"$line")))
    failed=$((failed + $(sed -E 's/.* ([0-9]+) failed.*/\1/' <<<"$line")))
  else
    failed=$((failed + 1))
  fi
fi

[ "$failed" -eq 0 ] || status=1
echo "total: $passed passed, $failed failed"
exit "$status"
