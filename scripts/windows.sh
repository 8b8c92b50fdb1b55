#!/usr/bin/env bash
# The Windows build, made on Debian and proven under Wine.
#
#   bash scripts/windows.sh            build, then test under Wine
#   bash scripts/windows.sh --build    build only: the installer and the zip
#
# Builds the Linux side (reader-sim and the tests that drive Wine) into
# build/, cross-builds the program, its tests, the installer and the portable
# zip into build-win/, and, unless --build, runs under Wine on a virtual
# display: the unit and window suites (ctest in build-win/), the COM tests
# through Wine's serial ports with reader-sim on a pseudo-terminal, the
# program end to end with a real click, and the installer's round trip
# (build/tests/wine_tests). Running it again rebuilds only what changed and
# keeps the Wine prefix.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
mode="${1:-test}"

bash scripts/setup.sh
echo "== Linux side"
bash scripts/build.sh build
echo "== Windows build"
bash scripts/build.sh build-win -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake"
cmake --build build-win --target installer
setup="$root/build-win/brontevalis-tool-1.1-setup.exe"
portable="$root/build-win/brontevalis-tool-1.1-portable.zip"
if [ "$mode" = "--build" ]; then
  echo "installer: $setup"
  echo "portable:  $portable"
  exit 0
fi

source scripts/wine.sh
trap bw_cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
bw_prefix
bw_start_display
bw_start_server

echo "== suites under Wine"
(cd build-win && ctest --output-on-failure)

echo "== COM ports, end to end and installer under Wine"
BV_BUILD_WIN="$root/build-win" BV_WINE_PORTS="$bw_ports" build/tests/wine_tests

echo "Windows build passed: $setup"
