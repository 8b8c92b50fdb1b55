#!/usr/bin/env bash
# Builds and runs the program with the simulated reader linked as COM1.
#
# With a display: the window opens; click the connect button (the lifted
# handset) to see the card. Type "out", "in", "delay MS" here to take the
# card out of the field, put it back or slow the reader down; close the
# window to end.
#
# Without a display: the same session runs on a virtual display, the connect
# button is clicked, and once the card shows a screenshot is written and its
# path printed.
#
# With --windows: Project1.exe, the Windows build, under Wine, the same way.
set -euo pipefail
# --windows: the same with the Windows build under Wine.
if [ "${1:-}" = "--windows" ]; then exec bash "$(dirname "${BASH_SOURCE[0]}")/windows.sh" --run; fi
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
root="$bv_repo"
cd "$root"

bv_setup
bash scripts/build.sh build >/dev/null

app="$bv_build/app/Project1"
# The trace and the logs stay for a look after the session.
bv_keep_work=1
trap bv_cleanup EXIT
trap 'exit 130' INT TERM

bv_start_sim reader-sim || { echo "run: reader-sim did not come up" >&2; exit 1; }
export BRONTEVALIS_PORTS="$SIM_PORTS"
trace="$SIM_TRACE"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display; running the session on a virtual display (Xvfb) and taking a screenshot"
  bv_start_xvfb || exit 1

  "$app" >"$bv_work/Project1.log" 2>&1 &
  app_pid=$!
  bv_track "$app_pid"
  bv_wait_window BRONTEVALIS "$app_pid" 20 "$bv_work/Project1.log" ||
    { echo "run: the window did not appear" >&2; exit 1; }
  wid="$BV_WINDOW"
  # A real click on the connect button.
  sleep 0.3
  bv_click_connect "$wid"
  # The card shows once the block 08 read has been answered.
  bv_wait_for "$trace" 'sim -> host  \$050008' 0 5 || {
    echo "run: no card was read; reader-sim's trace:" >&2; tail -n 20 "$trace" >&2; exit 1; }
  sleep 0.3
  mkdir -p "$root/out"
  shot="$root/out/window.png"
  import -window "$wid" "$shot"
  type="$(grep -o 'sim -> host  \$04[^*]*' "$trace" | tail -n 1 | sed 's/.*\$04//')"
  uid="$(grep -o 'sim -> host  \$03[^*]*' "$trace" | tail -n 1 | sed 's/.*\$03//')"
  data="$(grep -o 'sim -> host  \$050008[^*]*' "$trace" | tail -n 1 | sed 's/.*\$05000800//')"
  # What the window shows is in the screenshot; these come from reader-sim's
  # trace of the line, not from the window.
  echo "screenshot: $shot"
  echo "the reader's replies, as reader-sim traced them:"
  echo "  card type: $type"
  echo "  UID:       $uid"
  echo "  block 08:  $data"
  bv_alive "$app_pid" || { echo "run: the program ended early" >&2; exit 1; }
  exit 0
fi

echo "reader-sim is COM1 (trace: $trace)."
echo "Click the connect button in the window. Type 'out', 'in' or 'delay MS' here; close the window to end."
"$app" &
app_pid=$!
bv_track "$app_pid"
typed=""
while kill -0 "$app_pid" 2>/dev/null; do
  if IFS= read -r -t 1 part; then
    printf '%s\n' "$typed$part" >&"$SIM_IN_FD"
    typed=""
  elif (($? > 128)); then
    # The time-out can fall inside a line: read hands over what it had
    # taken, and the rest of the line comes with the next read.
    typed+="$part"
  else
    # End of input: keep the window up, stop reading.
    wait "$app_pid" || true
    break
  fi
done
wait "$app_pid" 2>/dev/null || true
