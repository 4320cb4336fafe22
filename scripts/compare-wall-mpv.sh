#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The video wall of kiv_wall_bench against N mpv processes doing the same on the same private
# Xvfb display: N windows tiled over 1920x1080, each playing a 704x576 clip at 25 pictures a
# second for 10 s. Prints the CPU per picture of the players plus the X server's (user + system
# time; mpv's as the shell's `time` reports each process, start-up included, the server's from
# /proc) and the ratio kivrender / mpv. The mpv processes are started together; they keep
# their own clocks, so their due times fall as their start-ups did.
#
#   scripts/compare-wall-mpv.sh [N...]          (default 1 4 16 36 64)
#   KIV_WALL_BENCH=/path/to/kiv_wall_bench scripts/compare-wall-mpv.sh
#
# Needs mpv (Debian's package) and ffmpeg (installed if missing, to make the clip). mpv draws
# through shared memory only on display numbers below 10, so the display is one of :1 to :9.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
. scripts/private-display.sh

counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1 4 16 36 64)
bench=${KIV_WALL_BENCH:-$root/build/linux/bench/kiv_wall_bench}
clips=${KIV_COMPARE_DIR:-$root/build/compare}

if ! command -v mpv >/dev/null 2>&1; then
  echo "compare-wall-mpv: mpv is not installed (apt-get install mpv)" >&2
  exit 2
fi
bash scripts/install-deps.sh ffmpeg
if [ ! -x "$bench" ]; then
  cmake --preset linux >/dev/null && cmake --build --preset linux --target kiv_wall_bench >/dev/null
fi
mkdir -p "$clips"
clip=$clips/wall576.y4m
if [ ! -s "$clip" ]; then
  ffmpeg -v error -y -f lavfi -i "testsrc2=s=704x576:r=25" -frames:v 250 -pix_fmt yuv420p \
    "$clip.part.y4m"
  mv "$clip.part.y4m" "$clip"
fi

start_private_display 1920x1080 compare-wall-mpv

server_ms() { # user + system time of the X server, in ms
  awk -v hz="$(getconf CLK_TCK)" '{ sub(/.*\) /, ""); split($0, f, " "); print (f[12] + f[13]) * 1000 / hz }' \
    "/proc/$xvfb_pid/stat"
}

# N mpv processes, tiled; prints "PLAYERS_MS SERVER_MS PICTURES".
mpv_wall() { # N
  local n=$1 columns rows width height times before after
  columns=$(awk -v n="$n" 'BEGIN { c = int(sqrt(n)); if (c * c < n) c++; print c }')
  rows=$(((n + columns - 1) / columns))
  width=$((1920 / columns))
  height=$((1080 / rows))
  times=$(mktemp -d)
  before=$(server_ms)
  for i in $(seq 0 $((n - 1))); do
    # Each timed by a shell of its own, whose `time` sees the process it waited for.
    TIMEFORMAT='%U %S' bash -c 'time "$@" >/dev/null 2>&1' mpv \
      mpv --no-config --vo=x11 --no-audio --no-border --really-quiet \
      --geometry="${width}x${height}+$(((i % columns) * width))+$(((i / columns) * height))" \
      --autofit="${width}x${height}" "$clip" 2>"$times/$i" &
  done
  wait
  after=$(server_ms)
  cat "$times"/* | awk -v b="$before" -v a="$after" -v n="$n" '{ cpu += $1 + $2 }
    END { printf "%s %s %s\n", cpu * 1000, a - b, n * 250 }'
  rm -rf "$times"
}

uptime
printf '%5s %-7s %12s %12s %7s %6s %9s\n' N due kiv-ms mpv-ms ratio late worst-ms
for n in "${counts[@]}"; do
  read -r players server pictures < <(mpv_wall "$n")
  mpv_ms=$(awk -v p="$players" -v s="$server" -v n="$pictures" 'BEGIN { print (p + s) / n }')
  "$bench" --counts "$n" | awk -v m="$mpv_ms" '$1 ~ /^[0-9]+$/ {
    printf "%5s %-7s %12.3f %12.3f %7.2f %6s %9s\n", $1, $2, $8, m, $8 / m, $4, $5 }'
done
