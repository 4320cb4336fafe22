#!/bin/bash
# SPDX-License-Identifier: MIT
# Set-up for the Windows builds and their Wine runs on Debian 12.
#
#   setup-wine.sh packages          install the cross toolchains (mingw-w64, and clang with lld
#                                   for the Visual C++ ABI), Wine (32- and 64-bit), Xvfb, the PE
#                                   reader and the source tools; enables source packages
#   setup-wine.sh prefix DIR ARCH   create the Wine prefix DIR (ARCH win32 or win64) if missing
#
# Both are safe to repeat: present packages are not fetched again, an existing prefix is kept.
set -euo pipefail

# What the Windows side needs. The i386 GL and X client libraries let 32-bit Wine draw through
# OpenGL; without them it falls back silently to its no3d renderer, which refuses every
# video-memory surface. clang, lld and llvm build the Visual C++-ABI test host and the import
# library for Visual C++ linkers (clang++, lld-link, llvm-dlltool, llvm-nm).
PACKAGES=(
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 mingw-w64-tools
  clang lld llvm
  wine wine32:i386 wine64
  libgl1:i386 libgl1-mesa-dri:i386 libglx-mesa0:i386
  libxcomposite1:i386 libxrender1:i386 libxrandr2:i386 libxi6:i386 libxinerama1:i386
  libxcursor1:i386
  xvfb x11-utils python3 python3-pefile dpkg-dev xz-utils make pkg-config unzip
  cmake ninja-build googletest libboost-dev
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

installed() {
  dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null | grep -q '^ii'
}

# apt-get source needs deb-src entries; Debian 12 images carry deb822 files or a sources.list.
enable_deb_src() {
  local changed=0 f
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    f=/etc/apt/sources.list.d/debian.sources
    if ! grep -Eq '^Types:.*deb-src' "$f"; then
      as_root sed -i -E 's/^Types:[[:space:]]*deb[[:space:]]*$/Types: deb deb-src/' "$f"
      changed=1
    fi
  elif [ -f /etc/apt/sources.list ]; then
    f=/etc/apt/sources.list
    if ! grep -Eq '^[[:space:]]*deb-src[[:space:]]' "$f"; then
      grep -E '^[[:space:]]*deb[[:space:]]' "$f" | sed -E 's/^([[:space:]]*)deb /\1deb-src /' |
        as_root tee -a "$f" >/dev/null
      changed=1
    fi
  fi
  echo "$changed"
}

cmd_packages() {
  local need_update=0 missing=()
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    as_root dpkg --add-architecture i386
    need_update=1
  fi
  [ "$(enable_deb_src)" = 1 ] && need_update=1
  for p in "${PACKAGES[@]}"; do installed "$p" || missing+=("$p"); done
  # Source indexes are present once apt has seen the deb-src entries.
  if ! compgen -G '/var/lib/apt/lists/*_source_Sources*' >/dev/null; then need_update=1; fi
  # Waits for another package manager that is running, instead of failing.
  local apt_get
  apt_get=$(cd "$(dirname "$0")" && pwd)/apt-get-wait.sh
  if [ ${#missing[@]} -gt 0 ] || [ "$need_update" = 1 ]; then
    as_root "$apt_get" update -q
  fi
  if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    as_root env DEBIAN_FRONTEND=noninteractive "$apt_get" install -y -q --no-install-recommends \
      "${missing[@]}"
  fi
}

cmd_prefix() {
  local dir=$1 arch=$2
  if [ -f "$dir/.kiv-ready" ]; then return 0; fi
  rm -rf "$dir"
  mkdir -p "$(dirname "$dir")"
  export WINEPREFIX=$dir WINEARCH=$arch WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  # No Mono or Gecko prompts; the prefix only runs our console and GUI test programs.
  timeout 180 wine wineboot -i >/dev/null 2>&1 || true
  timeout 60 wineserver -w || true
  # A crashing test must end at once instead of waiting in Wine's debugger.
  local key='HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug'
  timeout 60 wine reg add "$key" /v Debugger /t REG_SZ /d nodebugger.exe /f >/dev/null 2>&1 ||
    { echo "setup-wine.sh: turning off the debugger in $dir failed" >&2; return 1; }
  timeout 60 wine reg add "$key" /v Auto /t REG_SZ /d 1 /f >/dev/null 2>&1 || true
  timeout 60 wineserver -w || true
  if [ ! -f "$dir/system.reg" ]; then
    echo "setup-wine.sh: creating the prefix $dir failed" >&2
    return 1
  fi
  touch "$dir/.kiv-ready"
}

case "${1:-}" in
  packages) cmd_packages ;;
  prefix) [ $# -eq 3 ] || { echo "usage: $0 prefix DIR win32|win64" >&2; exit 2; }
          cmd_prefix "$2" "$3" ;;
  *) echo "usage: $0 packages | prefix DIR win32|win64" >&2; exit 2 ;;
esac
