#!/usr/bin/env bash
# Installs what the build, the tests and the program need on Debian 12, and
# nothing that is already there: `apt-get update` runs once, and only when a
# package is missing.
set -euo pipefail

packages=(
  cmake make g++ pkg-config
  qt6-base-dev libgl-dev
  libgtest-dev googletest libbenchmark-dev
  clang libclang-rt-14-dev valgrind
  xvfb xauth xdotool x11-utils imagemagick
  fonts-dejavu-core fonts-liberation2
  dpkg-dev file desktop-file-utils appstream lintian
  # The Windows build: the cross compiler, Wine to run it, the installer's
  # maker, the zip, and Xlib for the stand-in window manager of its tests.
  g++-mingw-w64-x86-64-posix mingw-w64-tools wine64 wine nsis zip unzip libx11-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} > 0)); then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  echo "setup: installing ${missing[*]}"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
fi
