#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Plays the same clips with kivplay and with mpv on the same private Xvfb display, one after the
# other, and prints frames per second and CPU time per frame of each and their ratios
# (kivplay / mpv). Figures are whole-process: wall and user+system time of each program run,
# start-up included, as the shell's `time` reports them; the median of the runs counts.
#
#   scripts/compare-mpv.sh [RUNS]          (default 3 runs of each player per case)
#   KIV_KIVPLAY=/path/to/kivplay scripts/compare-mpv.sh     (another build of kivplay)
#   KIV_KIVPLAY_BEFORE=/path/to/kivplay scripts/compare-mpv.sh
#       (also that build, run in turn with the others, its rows marked "before": a change's
#       before and after against the same mpv runs)
#
#   KIV_COMPARE_MPV_VO=xv scripts/compare-mpv.sh     (mpv's output; default x11)
#   KIV_COMPARE_DISPLAY=xephyr scripts/compare-mpv.sh
#       (the display: xvfb, the default, or xephyr, an Xephyr with glamor whose XVideo adaptor
#       converts and scales, scripts/with-xephyr.sh; there the cases are those where the two
#       paths differ, each with kivplay on the XVideo path against mpv --vo=xv, and kivplay on
#       the software path, every port held by another client meanwhile, against mpv --vo=x11)
#
# Needs mpv (Debian's package); installs ffmpeg if missing, to make the clips from lavfi
# sources. Run the whole script under `taskset -c 0,1` to put players and X server on 2 cores.
# Clips are kept in KIV_COMPARE_DIR (default build/compare, about 3 GB) for the next run. mpv
# draws through shared memory only on display numbers below 10, so the display is one of :1 to
# :9. On Xephyr the server's GL is software (llvmpipe): pictures a second there measure the
# server; the CPU per picture is the player's own.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
. scripts/private-display.sh

runs=${1:-3}
clips=${KIV_COMPARE_DIR:-$root/build/compare}
kivplay=${KIV_KIVPLAY:-$root/build/linux/tools/kivplay/kivplay}
before=${KIV_KIVPLAY_BEFORE:-}

if ! command -v mpv >/dev/null 2>&1; then
  echo "compare-mpv: mpv is not installed (apt-get install mpv)" >&2
  exit 2
fi
bash scripts/install-deps.sh ffmpeg # and Xvfb, xdpyinfo and the build's needs, if missing
if [ ! -x "$kivplay" ]; then
  cmake --preset linux >/dev/null && cmake --build --preset linux --target kivplay >/dev/null
fi

mkdir -p "$clips"
make_clip() { # NAME SIZE FRAMES [ENCODER ARGS...]
  local name=$1 size=$2 frames=$3
  shift 3
  [ -s "$clips/$name" ] && return
  echo "making $name"
  ffmpeg -v error -y -f lavfi -i "testsrc2=s=$size:r=25" -frames:v "$frames" -pix_fmt yuv420p \
    "$@" "$clips/$name.part.${name##*.}"
  mv "$clips/$name.part.${name##*.}" "$clips/$name"
}
make_clip c1080.y4m 1920x1080 250
make_clip c2160.y4m 3840x2160 120
make_clip c720.y4m 1280x720 500
make_clip c1080.mp4 1920x1080 500 -c:v libx264 -preset veryfast -crf 20

display_kind=${KIV_COMPARE_DISPLAY:-xvfb}
holder=$root/build/linux/tests/support/kiv_hold_video_ports
if [ "$display_kind" = xephyr ] && [ -z "${KIV_COMPARE_ON_XEPHYR:-}" ]; then
  if [ ! -x "$holder" ]; then
    cmake --preset linux >/dev/null && cmake --build --preset linux --target kiv_hold_video_ports >/dev/null
  fi
  KIV_COMPARE_ON_XEPHYR=1 KIV_XEPHYR_BELOW_TEN=1 KIV_XEPHYR_SCREEN=1920x1080 \
    exec scripts/with-xephyr.sh "$0" "$@"
fi

if [ "$display_kind" = xephyr ]; then
  display=$DISPLAY
else
  start_private_display 2560x1600 compare-mpv
fi

mpv_vo=${KIV_COMPARE_MPV_VO:-x11}
mpv_base=(mpv --no-config "--vo=$mpv_vo" --no-audio)
hold_ports= # set: every XVideo port is held by another client while kivplay runs

# Every XVideo port of the display held by another client from start_holder to stop_holder,
# outside the timed runs.
holder_pid=
start_holder() {
  holder_fifo=$(mktemp -u)
  mkfifo "$holder_fifo"
  "$holder" <"$holder_fifo" >"$holder_fifo.out" &
  holder_pid=$!
  exec 9>"$holder_fifo"
  for _ in $(seq 1 100); do
    [ -s "$holder_fifo.out" ] && break
    sleep 0.05
  done
}
stop_holder() {
  exec 9>&-
  wait "$holder_pid" || echo "compare-mpv: the ports were not all held: $(cat "$holder_fifo.out")" >&2
  rm -f "$holder_fifo" "$holder_fifo.out"
}

# Runs one player once; prints "WALL CPU FRAMES". The frame count is what the player showed:
# kivplay's summary line, or for mpv the clip's frames less those its status line says it
# dropped.
run_once() { # PLAYER EXPECTED_FRAMES CPUS COMMAND...
  local player=$1 expected=$2 cpus=$3
  shift 3
  local log times frames
  log=$(mktemp)
  times=$(mktemp)
  local pin=()
  [ -n "$cpus" ] && pin=(taskset -c "$cpus")
  local held=
  if [ "$player" = kivplay ] && [ -n "$hold_ports" ]; then
    start_holder
    held=1
  fi
  { TIMEFORMAT='%R %U %S'; time "${pin[@]}" "$@" >"$log" 2>&1; } 2>"$times"
  [ -n "$held" ] && stop_holder
  if [ "$player" = kivplay ]; then
    frames=$(sed -nE 's/^kivplay: ([0-9]+) frames in.*/\1/p' "$log" | tail -n1)
  else
    local dropped
    dropped=$(tr '\r' '\n' <"$log" | sed -nE 's/.*Dropped: ([0-9]+).*/\1/p' | tail -n1)
    frames=$((expected - ${dropped:-0}))
  fi
  awk -v f="${frames:-0}" '{ printf "%s %s %s\n", $1, $2 + $3, f }' "$times"
  rm -f "$log" "$times"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

outputs="mpv --vo=$mpv_vo"
[ "$display_kind" = xephyr ] && outputs="mpv's output as each part says"
printf '%s runs each on %s cores, display %s (%s), %s; medians of fps and CPU ms per frame\n' \
  "$runs" "$(nproc)" "$display" "$display_kind" "$outputs"
printf '%-28s %9s %9s %7s %10s %10s %7s\n' case kiv-fps mpv-fps ratio kiv-cpu mpv-cpu ratio

compare() { # NAME CPUS FRAMES "KIVPLAY ARGS" "MPV ARGS"
  local name=$1 cpus=$2 frames=$3 kargs=$4 margs=$5
  local kf=() kc=() bf=() bc=() mf=() mc=() wall cpu shown
  for _ in $(seq 1 "$runs"); do
    # shellcheck disable=SC2086
    read -r wall cpu shown < <(run_once kivplay "$frames" "$cpus" "$kivplay" $kargs)
    kf+=("$(awk -v n="$shown" -v w="$wall" 'BEGIN { print n / w }')")
    kc+=("$(awk -v n="$shown" -v c="$cpu" 'BEGIN { print 1000 * c / n }')")
    if [ -n "$before" ]; then
      # shellcheck disable=SC2086
      read -r wall cpu shown < <(run_once kivplay "$frames" "$cpus" "$before" $kargs)
      bf+=("$(awk -v n="$shown" -v w="$wall" 'BEGIN { print n / w }')")
      bc+=("$(awk -v n="$shown" -v c="$cpu" 'BEGIN { print 1000 * c / n }')")
    fi
    # shellcheck disable=SC2086
    read -r wall cpu shown < <(run_once mpv "$frames" "$cpus" "${mpv_base[@]}" $margs)
    mf+=("$(awk -v n="$shown" -v w="$wall" 'BEGIN { print n / w }')")
    mc+=("$(awk -v n="$shown" -v c="$cpu" 'BEGIN { print 1000 * c / n }')")
  done
  local kfm kcm mfm mcm
  kfm=$(printf '%s\n' "${kf[@]}" | median)
  kcm=$(printf '%s\n' "${kc[@]}" | median)
  mfm=$(printf '%s\n' "${mf[@]}" | median)
  mcm=$(printf '%s\n' "${mc[@]}" | median)
  awk -v n="$name" -v kf="$kfm" -v mf="$mfm" -v kc="$kcm" -v mc="$mcm" 'BEGIN {
    printf "%-28s %9.1f %9.1f %7.2f %10.2f %10.2f %7.2f\n", n, kf, mf, kf / mf, kc, mc, kc / mc }'
  if [ -n "$before" ]; then
    kfm=$(printf '%s\n' "${bf[@]}" | median)
    kcm=$(printf '%s\n' "${bc[@]}" | median)
    awk -v n="  before" -v kf="$kfm" -v mf="$mfm" -v kc="$kcm" -v mc="$mcm" 'BEGIN {
      printf "%-28s %9.1f %9.1f %7.2f %10.2f %10.2f %7.2f\n", n, kf, mf, kf / mf, kc, mc, kc / mc }'
  fi
}

w720="--window 1280x720"
m720="--geometry=1280x720 --autofit=1280x720"
c1080=$clips/c1080.y4m
w1080="--window 1920x1080"
m1080="--geometry=1920x1080 --autofit=1920x1080"

if [ "$display_kind" = xephyr ]; then
  # The cases where the two paths differ, each twice: kivplay on the XVideo path against mpv
  # through XVideo, then kivplay on the software path (no port free) against mpv's X11 output.
  # 2160p is above glamor's largest XVideo image (2048 x 2048): mpv --vo=xv refuses it and
  # kivplay takes the software path, so it is measured once, against mpv --vo=x11.
  xephyr_cases() { # PATH-NAME
    compare "1080p -> 720p, $1" "" 250 "$c1080 --untimed $w720" "--untimed $m720 $c1080"
    compare "720p -> 720p, $1" "" 500 "$clips/c720.y4m --untimed $w720" \
      "--untimed $m720 $clips/c720.y4m"
  }
  mpv_base=(mpv --no-config --vo=xv --no-audio)
  echo "kivplay on the XVideo path, mpv --vo=xv:"
  xephyr_cases xv
  mpv_base=(mpv --no-config --vo=x11 --no-audio)
  hold_ports=1
  echo "kivplay on the software path (every port held by another client), mpv --vo=x11:"
  xephyr_cases software
  hold_ports=
  compare "2160p -> 1080p, above max" "" 120 "$clips/c2160.y4m --untimed $w1080" \
    "--untimed $m1080 $clips/c2160.y4m"
  exit 0
fi

compare "1080p y4m -> 720p" "" 250 "$c1080 --untimed $w720" "--untimed $m720 $c1080"
compare "same, 2 cores" 0,1 250 "$c1080 --untimed $w720" "--untimed $m720 $c1080"
compare "1080p H.264 -> 720p" "" 500 "$clips/c1080.mp4 --untimed $w720" \
  "--untimed $m720 $clips/c1080.mp4"
compare "2160p y4m -> 1080p" "" 120 "$clips/c2160.y4m --untimed --window 1920x1080" \
  "--untimed --geometry=1920x1080 --autofit=1920x1080 $clips/c2160.y4m"
compare "720p -> 720p, 2 cores" 0,1 500 "$clips/c720.y4m --untimed $w720" \
  "--untimed $m720 $clips/c720.y4m"
compare "--format yuy2, 1080p -> 720p" "" 250 "$c1080 --untimed --format yuy2 $w720" \
  "--untimed $m720 $c1080"
compare "--format rgb, 1080p -> 720p" "" 250 "$c1080 --untimed --format rgb $w720" \
  "--untimed $m720 $c1080"
compare "timed 25 fps, 1080p -> 720p" "" 100 "$c1080 --frames 100 $w720" \
  "--frames=100 $m720 $c1080"
