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
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

# --windows: the same with the Windows build under Wine.
if [ "${1:-}" = "--windows" ]; then exec bash scripts/windows.sh --run; fi

bash scripts/setup.sh
bash scripts/build.sh build >/dev/null

app="$root/build/app/Project1"
sim="$root/build/sim/reader-sim"
work="$(mktemp -d /tmp/brontevalis-run.XXXXXX)"
pids=()
cleanup() {
  trap - EXIT INT TERM
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  exec 3>&- 2>/dev/null || true
  rm -rf "$work/ports" "$work/sim.in"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

export BRONTEVALIS_PORTS="$work/ports"
mkfifo "$work/sim.in"
"$sim" --as COM1 <"$work/sim.in" >"$work/reader-sim.log" 2>&1 &
pids+=($!)
exec 3>"$work/sim.in"
for _ in $(seq 100); do
  [ -e "$BRONTEVALIS_PORTS/COM1" ] && break
  sleep 0.05
done
[ -e "$BRONTEVALIS_PORTS/COM1" ] || { echo "run: reader-sim did not come up" >&2; cat "$work/reader-sim.log" >&2; exit 1; }

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display; running the session on a virtual display (Xvfb) and taking a screenshot"
  display=""
  for n in $(seq 90 120); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
  done
  Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  export DISPLAY="$display"
  for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done

  "$app" >"$work/Project1.log" 2>&1 &
  app_pid=$!
  pids+=("$app_pid")
  wid="$(timeout 20 xdotool search --sync --onlyvisible --name "BRONTEVALIS" | head -n 1)"
  [ -n "$wid" ] || { echo "run: the window did not appear" >&2; exit 1; }
  # A real click on the connect button (the lifted handset in the PORT group).
  sleep 0.3
  xdotool mousemove --window "$wid" 131 38 click 1
  # The card shows once the block 08 read has been answered.
  for _ in $(seq 100); do
    grep -q 'sim -> host  \$050008' "$work/reader-sim.log" && break
    sleep 0.05
  done
  grep -q 'sim -> host  \$050008' "$work/reader-sim.log" || {
    echo "run: no card was read; reader-sim's trace:" >&2; tail -n 20 "$work/reader-sim.log" >&2; exit 1; }
  sleep 0.3
  mkdir -p "$root/out"
  shot="$root/out/window.png"
  import -window "$wid" "$shot"
  type="$(grep -o 'sim -> host  \$04[^*]*' "$work/reader-sim.log" | tail -n 1 | sed 's/.*\$04//')"
  uid="$(grep -o 'sim -> host  \$03[^*]*' "$work/reader-sim.log" | tail -n 1 | sed 's/.*\$03//')"
  data="$(grep -o 'sim -> host  \$050008[^*]*' "$work/reader-sim.log" | tail -n 1 | sed 's/.*\$05000800//')"
  # What the window shows is in the screenshot; these come from reader-sim's
  # trace of the line, not from the window.
  echo "screenshot: $shot"
  echo "the reader's replies, as reader-sim traced them:"
  echo "  card type: $type"
  echo "  UID:       $uid"
  echo "  block 08:  $data"
  kill -0 "$app_pid" 2>/dev/null || { echo "run: the program ended early" >&2; exit 1; }
  exit 0
fi

echo "reader-sim is COM1 (trace: $work/reader-sim.log)."
echo "Click the connect button in the window. Type 'out', 'in' or 'delay MS' here; close the window to end."
"$app" &
app_pid=$!
pids+=("$app_pid")
while kill -0 "$app_pid" 2>/dev/null; do
  if read -r -t 1 cmd; then
    printf '%s\n' "$cmd" >&3
  elif [ $? -le 128 ]; then
    # End of input: keep the window up, stop reading.
    wait "$app_pid" || true
    break
  fi
done
wait "$app_pid" 2>/dev/null || true
