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
case "$mode" in
  test | --build | --run) ;;
  *)
    echo "usage: scripts/windows.sh [--build | --run]" >&2
    exit 2
    ;;
esac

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
  bv_keep_work=1  # the trace and the logs stay for a look after the session
  bv_start_sim reader-sim || exit 1
  ln -sfn "$SIM_PORTS/COM1" "$bw_ports/COM1"
  wine build-win/app/Project1.exe >"$bv_work/Project1.log" 2>&1 &
  app=$!
  bv_track "$app"
  if [ -z "$headless" ]; then
    echo "reader-sim is COM1 (trace: $SIM_TRACE)."
    echo "Click the connect button in the window. Type 'out', 'in' or 'delay MS' here; close the window to end."
    while bv_alive "$app"; do
      if read -r -t 1 cmd; then
        printf '%s\n' "$cmd" >&"$SIM_IN_FD"
      elif [ $? -le 128 ]; then
        wait "$app" || true
        break
      fi
    done
    exit 0
  fi
  echo "run: no display; the session runs on a virtual display with a real click and a screenshot"
  bv_wait_window BRONTEVALIS "$app" 30 "$bv_work/Project1.log" || exit 1
  bv_click_connect "$BV_WINDOW"
  bv_wait_for "$SIM_TRACE" 'sim -> host  \$050008' 0 20 ||
    { echo "run: no card was read; reader-sim's trace:" >&2; tail -n 20 "$SIM_TRACE" >&2; exit 1; }
  sleep 0.5
  mkdir -p out
  import -window "$BV_WINDOW" out/window-windows.png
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
(cd build-win && ctest --output-on-failure --no-tests=error)

echo "== COM ports, end to end and installer under Wine"
BV_BUILD_WIN="$root/build-win" BV_WINE_PORTS="$bw_ports" build/tests/wine_tests

echo "Windows build passed: $setup"
