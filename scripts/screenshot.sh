#!/usr/bin/env bash
# Shows the real window on a virtual X display and saves a picture of it.
#   scripts/screenshot.sh [PROGRAM] [OUT.png]
# PROGRAM defaults to build/app/Project1, OUT.png to out/window.png. The
# picture is the window's client area (no window manager runs, so there is no
# frame). Everything the script starts is stopped when it ends.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

program="${1:-$bv_build/app/Project1}"
out="${2:-$bv_repo/out/window.png}"
title="BRONTEVALIS"

trap bv_cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if [ ! -x "$program" ]; then
  echo "screenshot: no program at $program (build it first)" >&2
  exit 2
fi

# Xvfb, xdotool, xwininfo and import.
bv_setup

bv_start_xvfb || exit 1
"$program" >"$bv_work/app.log" 2>&1 &
app_pid=$!
bv_track "$app_pid"
bv_wait_window "$title" "$app_pid" 15 "$bv_work/app.log" || exit 1
window="$BV_WINDOW"
sleep 1 # let the first paint finish

mkdir -p "$(dirname "$out")"
import -window "$window" "$out"
geometry="$(xwininfo -id "$window" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} /Width/{w=$2} /Height/{h=$2} END{print w "x" h "+" x "+" y}')"
echo "screenshot: window $geometry on $DISPLAY -> $out"
