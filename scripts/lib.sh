# Shell helpers shared by the scripts that drive the real program from
# outside (run.sh, screenshot.sh, and through bench/lib.sh bench.sh, soak.sh
# and bench/tick_cost.sh): a scratch folder, the processes started and their
# cleanup, a virtual display on a free number, reader-sim with its command
# FIFO, waiting for a window, and the connect click.
# Sourced, not run. Everything started is recorded and stopped by bv_cleanup:
#   source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
#   trap bv_cleanup EXIT; trap 'exit 130' INT; trap 'exit 143' TERM
# Installs go through scripts/setup.sh only (bv_setup).

bv_repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bv_me="$(basename "$0" .sh)"
bv_build="$bv_repo/build" # the programs below; bench/lib.sh has its own folder
bv_reader_sim() { echo "$bv_build/sim/posix/reader-sim"; }
bv_work="$(mktemp -d "${TMPDIR:-/tmp}/bv-$bv_me.XXXXXX")"
bv_keep_work="${BENCH_KEEP:-}" # non-empty: bv_cleanup leaves bv_work and says where
bv_pids=()                     # processes to stop on exit, newest last
bv_xvfb_pid=""

bv_log() { printf '%s\n' "$*" >&2; }

# Everything the project needs, installed by the one script that installs.
bv_setup() { bash "$bv_repo/scripts/setup.sh"; }

# Records a process for bv_cleanup.
bv_track() { bv_pids+=("$1"); }

# Alive and not a zombie.
bv_alive() {
  local state
  state="$(awk '{sub(/.*\) /, ""); print $1}' "/proc/$1/stat" 2>/dev/null)" || return 1
  [ -n "$state" ] && [ "$state" != "Z" ] && [ "$state" != "X" ]
}

# Stops one process: TERM, then KILL after two seconds.
bv_stop() {
  local pid="$1"
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  local i
  for i in $(seq 1 40); do
    bv_alive "$pid" || return 0
    sleep 0.05
  done
  kill -KILL "$pid" 2>/dev/null || true
}

bv_cleanup() {
  local i
  for ((i = ${#bv_pids[@]} - 1; i >= 0; i--)); do bv_stop "${bv_pids[$i]}"; done
  bv_pids=()
  if [ -n "${SIM_IN_FD:-}" ]; then
    exec {SIM_IN_FD}>&-
    SIM_IN_FD=""
  fi
  if [ -n "$bv_xvfb_pid" ]; then
    bv_stop "$bv_xvfb_pid"
    bv_xvfb_pid=""
  fi
  # Whatever this shell started (programs, reader-sims, Xvfb): collect them.
  wait 2>/dev/null || true
  if [ -n "$bv_keep_work" ]; then
    # The FIFOs and the emptied ports folders are no log.
    rm -f "$bv_work"/*.in
    rmdir "$bv_work"/*.ports 2>/dev/null || true
    bv_log "logs kept in $bv_work"
  else
    rm -rf "$bv_work"
  fi
}

# A virtual display for the whole run: Xvfb picks a free display number itself
# and reports it once it accepts connections, so there is no lock-file scan to
# race another server. Sets DISPLAY.
bv_start_xvfb() {
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$bv_work/display" \
    2>"$bv_work/xvfb.log" &
  bv_xvfb_pid=$!
  local i
  for i in $(seq 1 100); do
    [ -s "$bv_work/display" ] && break
    if ! kill -0 "$bv_xvfb_pid" 2>/dev/null; then
      bv_log "$bv_me: Xvfb did not start:"
      cat "$bv_work/xvfb.log" >&2
      return 1
    fi
    sleep 0.1
  done
  local n
  n="$(tr -d '[:space:]' <"$bv_work/display")"
  [ -n "$n" ] || { bv_log "$bv_me: Xvfb reported no display"; return 1; }
  export DISPLAY=":$n"
  unset QT_QPA_PLATFORM
  # Qt warns about this on every start otherwise.
  export XDG_RUNTIME_DIR="$bv_work/runtime"
  mkdir -p "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
}

# bv_wait_window TITLE PID [SECONDS [LOG]]: waits (default 15 s) for a
# visible window named TITLE while the program PID runs; shows LOG, the
# program's output, if it ends first. Sets BV_WINDOW.
bv_wait_window() {
  local title="$1" pid="$2" secs="${3:-15}" log="${4:-}" i
  BV_WINDOW=""
  for i in $(seq 1 $((secs * 10))); do
    BV_WINDOW="$(xdotool search --onlyvisible --name "$title" 2>/dev/null | head -n1 || true)"
    [ -n "$BV_WINDOW" ] && return 0
    if ! bv_alive "$pid"; then
      bv_log "$bv_me: the program ended before showing its window${log:+:}"
      [ -n "$log" ] && cat "$log" >&2
      return 1
    fi
    sleep 0.1
  done
  bv_log "$bv_me: no window titled $title appeared"
  return 1
}

# reader-sim on a pseudo-terminal linked as COM1 in a ports directory of its
# own. bv_start_sim NAME [OPTIONS...]: standard input is a FIFO kept open by
# file descriptor SIM_IN_FD, so commands ("out", "in", "delay MS", "quit")
# can be written to it. Sets SIM_PID, SIM_TRACE, SIM_PORTS.
bv_start_sim() {
  local name="$1"
  shift
  SIM_PORTS="$bv_work/$name.ports"
  SIM_TRACE="$bv_work/$name.trace"
  mkdir -p "$SIM_PORTS"
  local fifo="$bv_work/$name.in"
  rm -f "$fifo"
  mkfifo "$fifo"
  BRONTEVALIS_PORTS="$SIM_PORTS" "$(bv_reader_sim)" --as COM1 "$@" \
    <"$fifo" >"$SIM_TRACE" 2>&1 &
  SIM_PID=$!
  bv_track "$SIM_PID"
  exec {SIM_IN_FD}>"$fifo"
  local i
  for i in $(seq 1 100); do
    [ -L "$SIM_PORTS/COM1" ] && return 0
    kill -0 "$SIM_PID" 2>/dev/null || break
    sleep 0.05
  done
  bv_log "$bv_me: reader-sim did not start: $(cat "$SIM_TRACE")"
  return 1
}

# Asks reader-sim to quit, then stops it if it does not.
bv_stop_sim() {
  if [ -n "${SIM_IN_FD:-}" ]; then
    echo quit >&"$SIM_IN_FD" 2>/dev/null || true
    exec {SIM_IN_FD}>&-
    SIM_IN_FD=""
  fi
  local i
  for i in $(seq 1 40); do
    kill -0 "$SIM_PID" 2>/dev/null || break
    sleep 0.05
  done
  bv_stop "$SIM_PID"
  wait "$SIM_PID" 2>/dev/null || true
}

# Clicks the connect button (the lifted handset, SpeedButton1, 76 x 25 at
# (86, 12) in the PORT group, which sits at (7, 14) in the client area) of
# Project1's window: its middle.
bv_click_connect() {
  xdotool mousemove --window "$1" $((7 + 86 + 38)) $((14 + 12 + 12)) click 1
}

# Counts the lines of a file that match a pattern.
bv_count() { grep -c -- "$2" "$1" 2>/dev/null || true; }

# Waits up to SECONDS for a pattern to appear in a file more than COUNT
# times. bv_wait_for FILE PATTERN COUNT SECONDS
bv_wait_for() {
  local file="$1" pattern="$2" count="$3" secs="$4" i
  for i in $(seq 1 $((secs * 20))); do
    (($(bv_count "$file" "$pattern") > count)) && return 0
    sleep 0.05
  done
  return 1
}
