#!/usr/bin/env bash
# The Windows build, made on Debian and proven under Wine.
#
#   bash scripts/windows.sh            build, then test under Wine
#   bash scripts/windows.sh --build    build only: the installer and the zip
#   bash scripts/windows.sh --run      show Project1.exe under Wine with the
#                                      simulated reader as COM1 (what
#                                      scripts/run.sh --windows does)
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

if [ "$mode" = "--run" ]; then
  headless=""
  if [ -z "${DISPLAY:-}" ]; then
    headless=1
    bw_start_display
  fi
  bw_start_server
  rm -f "$bw_wine/sim.in"
  mkfifo "$bw_wine/sim.in"
  BRONTEVALIS_PORTS="$bw_ports" build/sim/posix/reader-sim --as COM1 <"$bw_wine/sim.in" \
    >"$bw_wine/reader-sim.log" 2>&1 &
  bw_track $!
  exec 3>"$bw_wine/sim.in"
  for _ in $(seq 100); do
    [ -e "$bw_ports/COM1" ] && break
    sleep 0.05
  done
  wine build-win/app/Project1.exe >"$bw_wine/Project1.log" 2>&1 &
  app=$!
  bw_track "$app"
  if [ -z "$headless" ]; then
    echo "reader-sim is COM1 (trace: $bw_wine/reader-sim.log)."
    echo "Click the connect button in the window. Type 'out', 'in' or 'delay MS' here; close the window to end."
    while kill -0 "$app" 2>/dev/null; do
      if read -r -t 1 cmd; then
        printf '%s\n' "$cmd" >&3
      elif [ $? -le 128 ]; then
        wait "$app" || true
        break
      fi
    done
    exit 0
  fi
  echo "run: no display; the session runs on a virtual display with a real click and a screenshot"
  wid="$(timeout 30 xdotool search --sync --onlyvisible --name BRONTEVALIS | head -n 1)"
  [ -n "$wid" ] || { echo "run: the window did not appear" >&2; cat "$bw_wine/Project1.log" >&2; exit 1; }
  # A real click on the connect button (the lifted handset in the PORT group).
  xdotool mousemove --window "$wid" 131 38 click 1
  for _ in $(seq 200); do
    grep -q 'sim -> host  \$050008' "$bw_wine/reader-sim.log" && break
    sleep 0.05
  done
  sleep 0.5
  mkdir -p out
  import -window "$wid" out/window-windows.png
  # What the window shows, read from the window itself by another program.
  texts="$(wine build-win/tests/window_texts.exe BRONTEVALIS 2>/dev/null)"
  # Lines: CLASS LEFT TOP WIDTH HEIGHT VISIBLE TEXT; the text as it is.
  field() { printf '%s\n' "$texts" | grep "^Edit $1 $2 " | sed -E 's/^([^ ]+ ){6}//'; }
  echo "screenshot:  $root/out/window-windows.png"
  echo "card type:   $(field 272 32)"
  echo "UID:         $(field 376 32)"
  echo "block view:  $(field 380 88 | tr '|' '\n' | grep BLOK | tail -n 1)"
  exit 0
fi

bw_start_display
bw_start_server

echo "== suites under Wine"
(cd build-win && ctest --output-on-failure)

echo "== COM ports, end to end and installer under Wine"
BV_BUILD_WIN="$root/build-win" BV_WINE_PORTS="$bw_ports" build/tests/wine_tests

echo "Windows build passed: $setup"
