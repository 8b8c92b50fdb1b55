#!/usr/bin/env bash
# Where a tick's cost goes: CPU use of Project1 and of the bare window in
# variants that switch one cost on or off at a time, measured from outside
# (/proc scheduler CPU time in ns, perf's software counters for context switches, strace -c
# for system calls). No code of Project1 is changed; the variants come from
# the reader (card or no card), the page shown, and Qt's own environment
# switch for the event dispatcher (QT_NO_GLIB=1).
#
#   bench/tick_cost.sh            (TICK_SECONDS per variant, default 20)
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
secs="${TICK_SECONDS:-20}"
trap bv_cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

bv_build_targets Project1 reader-sim bare_window launch_mapped || exit 1
bv_need_tools Xvfb xdotool || exit 1
bv_start_xvfb || exit 1
have_perf=0
perf stat -e context-switches true >/dev/null 2>&1 && have_perf=1
have_strace=0
command -v strace >/dev/null 2>&1 && have_strace=1

printf '%-58s %8s %10s %10s\n' "variant" "CPU %" "ctxsw/s" "syscalls/s"

# measure NAME PID: CPU over secs, then context switches and system calls
# per second over a shorter window each.
measure() {
  local name="$1" pid="$2" cpu cs="-" sc="-" short=$((secs / 4 + 1))
  cpu="$(bv_cpu_percent_ns "$pid" "$secs")"
  if ((have_perf)); then
    cs="$(perf stat -x, -e context-switches -p "$pid" -- sleep "$short" 2>&1 |
      awk -F, -v s="$short" '/context-switches/ {printf "%.0f", $1 / s}')"
  fi
  if ((have_strace)); then
    sc="$(timeout -s INT "$short" strace -c -f -p "$pid" 2>&1 >/dev/null |
      awk -v s="$short" '$NF == "total" {t = $4} END {printf "%.0f", t / s}')"
  fi
  printf '%-58s %8s %10s %10s\n' "$name" "$cpu" "$cs" "$sc"
}

# project NAME [SIM OPTIONS...] with optional env QT_NO_GLIB and a page
# click: connects, waits for frames, measures.
project() {
  local name="$1" page="$2"
  shift 2
  bv_start_sim "sim-$name" "$@" || return 1
  export BRONTEVALIS_PORTS="$SIM_PORTS"
  bv_launch "p1-$name" BRONTEVALIS "$bv_build/app/Project1" || { bv_stop_sim; return 1; }
  unset BRONTEVALIS_PORTS
  local pid="$LAUNCH_PID" launcher="$LAUNCHER_PID" window="$LAUNCH_WINDOW"
  sleep 1
  if [ "$page" = closed ]; then
    measure "$name" "$pid"
  else
    if [ "$page" = 0 ]; then
      # The "Doładowanie" tab: the log and the block view are hidden.
      xdotool mousemove --window "$window" 50 68 click 1
      sleep 0.3
    fi
    bv_click_connect "$window"
    if bv_wait_for "$SIM_TRACE" 'host -> sim' 1 5; then
      sleep 1
      measure "$name" "$pid"
    else
      echo "$name: no frames reached reader-sim" >&2
    fi
  fi
  bv_stop_launched "$pid" "$launcher"
  bv_stop_sim
}

bare() {
  local name="$1"
  shift
  bv_launch "bare-$name" bv-bare "$bv_build/bench/bare_window" --title "bv-bare-$name" "$@" || return 1
  sleep 1
  measure "$name" "$LAUNCH_PID"
  bv_stop_launched "$LAUNCH_PID" "$LAUNCHER_PID"
}

bare "bare window, idle"
bare "bare window, 10 ms pty read, precise timer" --pty
bare "bare window, 10 ms pty read, coarse timer" --pty --coarse
QT_NO_GLIB=1 bare "bare window, 10 ms pty read, QT_NO_GLIB=1" --pty
project "Project1, port closed" closed
project "Project1, polling, card, log page shown" 2
project "Project1, polling, card, log page hidden" 0
project "Project1, polling, no card (no replies)" 2 --no-card
QT_NO_GLIB=1 project "Project1, polling, card, log shown, QT_NO_GLIB=1" 2
