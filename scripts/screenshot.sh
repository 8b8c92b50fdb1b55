#!/usr/bin/env bash
# Shows the real window on a virtual X display and saves a picture of it.
#   scripts/screenshot.sh [PROGRAM] [OUT.png]
# PROGRAM defaults to build/app/Project1, OUT.png to out/window.png. The
# picture is the window's client area (no window manager runs, so there is no
# frame). Everything the script starts is stopped when it ends.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
program="${1:-$repo/build/app/Project1}"
out="${2:-$repo/out/window.png}"
title="BRONTEVALIS"

if [ ! -x "$program" ]; then
  echo "screenshot: no program at $program (build it first)" >&2
  exit 2
fi

need=()
command -v Xvfb >/dev/null 2>&1 || need+=(xvfb)
command -v xauth >/dev/null 2>&1 || need+=(xauth)
command -v xdotool >/dev/null 2>&1 || need+=(xdotool)
command -v xwininfo >/dev/null 2>&1 || need+=(x11-utils)
command -v import >/dev/null 2>&1 || need+=(imagemagick)
if ((${#need[@]} > 0)); then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  echo "screenshot: installing ${need[*]}"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${need[@]}"
fi

work="$(mktemp -d)"
xvfb_pid=""
app_pid=""
cleanup() {
  if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; wait "$app_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Xvfb picks a free display itself and reports its number.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 100); do
  [ -s "$work/display" ] && break
  if ! kill -0 "$xvfb_pid" 2>/dev/null; then
    echo "screenshot: Xvfb did not start:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
  fi
  sleep 0.1
done
display=":$(tr -d '[:space:]' <"$work/display")"
if [ "$display" = ":" ]; then
  echo "screenshot: Xvfb reported no display" >&2
  exit 1
fi
export DISPLAY="$display"
unset QT_QPA_PLATFORM

"$program" >"$work/app.log" 2>&1 &
app_pid=$!

window=""
for _ in $(seq 1 150); do
  window="$(xdotool search --onlyvisible --name "$title" 2>/dev/null | head -n1 || true)"
  [ -n "$window" ] && break
  if ! kill -0 "$app_pid" 2>/dev/null; then
    echo "screenshot: the program ended before showing its window:" >&2
    cat "$work/app.log" >&2
    exit 1
  fi
  sleep 0.1
done
if [ -z "$window" ]; then
  echo "screenshot: no window titled $title appeared" >&2
  exit 1
fi
sleep 1  # let the first paint finish

mkdir -p "$(dirname "$out")"
import -window "$window" "$out"
geometry="$(xwininfo -id "$window" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} /Width/{w=$2} /Height/{h=$2} END{print w "x" h "+" x "+" y}')"
echo "screenshot: window $geometry on $display -> $out"
