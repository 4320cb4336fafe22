#!/bin/bash
# SPDX-License-Identifier: MIT
# Cross-builds libavutil alone for a mingw-w64 target from Debian's own FFmpeg source package and
# installs it into a per-user cache, so each machine builds it once:
#
#   build-avutil-mingw.sh TRIPLET     (i686-w64-mingw32 or x86_64-w64-mingw32)
#
# Prints the install prefix (bin/avutil-NN.dll, lib/libavutil.dll.a, include/) on its last line.
# KIV_CACHE_DIR overrides the cache (default ~/.cache/kivrender). Needs deb-src entries and
# dpkg-dev (scripts/setup-wine.sh packages).
set -euo pipefail

triplet=${1:?usage: build-avutil-mingw.sh i686-w64-mingw32|x86_64-w64-mingw32}
case "$triplet" in
  i686-w64-mingw32) arch=x86 ;;
  x86_64-w64-mingw32) arch=x86_64 ;;
  *) echo "build-avutil-mingw.sh: unknown target $triplet" >&2; exit 2 ;;
esac

cache=${KIV_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/kivrender}
prefix=$cache/avutil-$triplet
# apt-get that waits while another package manager runs, instead of failing.
apt_get=$(cd "$(dirname "$0")" && pwd)/apt-get-wait.sh
mkdir -p "$cache/src"

# Each step is reported on stderr as it starts and ends, for the configure output; what the
# tools print goes to a log in the cache, shown in part when a step fails.
log=$cache/build-avutil-$triplet.log
step() { printf -- '-- libavutil for %s: %s\n' "$triplet" "$*" >&2; }
run() {
  if ! "$@" >>"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "build-avutil-mingw.sh: '$1' failed; the whole log is $log" >&2
    exit 1
  fi
}
timed() {
  local what=$1 started=$SECONDS
  shift
  step "$what..."
  run "$@"
  step "$what: done in $((SECONDS - started)) s"
}

# Both Windows builds may configure at once; one download and one build per target.
exec 9>"$cache/avutil-$triplet.lock"
if ! flock -n 9; then
  step "waiting for another build of it to finish"
  flock 9
fi

if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

: >"$log"
step "not in the cache ($cache) yet: building it once, about a minute"
{
  exec 8>"$cache/src.lock"
  flock 8
  src=$(find "$cache/src" -mindepth 1 -maxdepth 1 -type d -name 'ffmpeg-*' | sort -V | tail -n1)
  if [ -z "$src" ] || [ ! -f "$src/.extracted" ]; then
    rm -rf "$cache/src"/ffmpeg*
    (cd "$cache/src" && timed "fetching Debian's FFmpeg source package (apt-get source ffmpeg)" \
      "$apt_get" source -q ffmpeg)
    src=$(find "$cache/src" -mindepth 1 -maxdepth 1 -type d -name 'ffmpeg-*' | sort -V | tail -n1)
    [ -n "$src" ] || { echo "build-avutil-mingw.sh: apt-get source ffmpeg gave no tree" >&2; exit 1; }
    touch "$src/.extracted"
  fi
  flock -u 8
}

work=$cache/build-avutil-$triplet
rm -rf "$work" "$prefix"
mkdir -p "$work"
cd "$work"
# libavutil alone. -static-libgcc: otherwise the DLL needs the compiler's libgcc DLL, which no
# Windows machine has. w32threads: Win32's own threads, so no pthread DLL either.
timed "configuring $(basename "$src") for libavutil alone" \
  "$src/configure" \
  --prefix="$prefix" \
  --enable-cross-compile --target-os=mingw32 --arch="$arch" --cross-prefix="$triplet-" \
  --pkg-config=pkg-config \
  --enable-shared --disable-static \
  --disable-programs --disable-doc --disable-network --disable-autodetect \
  --disable-avcodec --disable-avformat --disable-avdevice --disable-avfilter \
  --disable-swscale --disable-swresample --disable-postproc \
  --disable-x86asm --enable-w32threads --disable-pthreads \
  --extra-ldflags=-static-libgcc
timed "compiling with $(nproc) jobs" make -j"$(nproc)"
run make install
cd "$cache"
rm -rf "$work"
ls "$prefix"/bin/avutil-*.dll "$prefix/lib/libavutil.dll.a" >/dev/null
touch "$prefix/.complete"
step "installed into $prefix"
echo "$prefix"
