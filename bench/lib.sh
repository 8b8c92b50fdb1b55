# Shell helpers shared by scripts/bench.sh and scripts/soak.sh: building the
# programs, one Xvfb for the whole run, launching a program until its window
# is mapped, and reading a process's CPU time and memory from /proc.
# Sourced, not run. Everything started is recorded and stopped by bv_cleanup.

bv_repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bv_build="${BENCH_BUILD:-$bv_repo/build-bench}"
bv_work="$(mktemp -d "${TMPDIR:-/tmp}/bv-bench.XXXXXX")"
bv_pids=()      # processes to stop on exit, newest last
bv_xvfb_pid=""
bv_clk_tck="$(getconf CLK_TCK)"

bv_log() { printf '%s\n' "$*" >&2; }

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

# Alive and not a zombie.
bv_alive() {
  local state
  state="$(awk '{sub(/.*\) /, ""); print $1}' "/proc/$1/stat" 2>/dev/null)" || return 1
  [ -n "$state" ] && [ "$state" != "Z" ] && [ "$state" != "X" ]
}

bv_cleanup() {
  local i
  for ((i = ${#bv_pids[@]} - 1; i >= 0; i--)); do bv_stop "${bv_pids[$i]}"; done
  bv_pids=()
  if [ -n "$bv_xvfb_pid" ]; then bv_stop "$bv_xvfb_pid"; bv_xvfb_pid=""; fi
  # Launchers, reader-sims and Xvfb were started by this shell: collect them.
  wait 2>/dev/null || true
  if [ -n "${BENCH_KEEP:-}" ]; then
    bv_log "logs kept in $bv_work"
  else
    rm -rf "$bv_work"
  fi
}

# Configures (once, optimised, benchmarks on) and builds what the run needs.
bv_build_targets() {
  if [ ! -f "$bv_build/CMakeCache.txt" ]; then
    cmake -S "$bv_repo" -B "$bv_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBV_BENCH=ON \
      -DBV_TESTS=OFF >"$bv_work/cmake.log" 2>&1 || { cat "$bv_work/cmake.log" >&2; return 1; }
  fi
  cmake --build "$bv_build" -j2 --target "$@" >"$bv_work/build.log" 2>&1 ||
    { tail -40 "$bv_work/build.log" >&2; return 1; }
}

bv_need_tools() {
  local t missing=()
  for t in "$@"; do command -v "$t" >/dev/null 2>&1 || missing+=("$t"); done
  if ((${#missing[@]} > 0)); then
    bv_log "missing tools: ${missing[*]} (Debian: xvfb, xdotool)"
    return 1
  fi
}

# One virtual display for the whole run; it picks a free display number.
bv_start_xvfb() {
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$bv_work/display" \
    2>"$bv_work/xvfb.log" &
  bv_xvfb_pid=$!
  local i
  for i in $(seq 1 100); do
    [ -s "$bv_work/display" ] && break
    if ! kill -0 "$bv_xvfb_pid" 2>/dev/null; then
      cat "$bv_work/xvfb.log" >&2
      return 1
    fi
    sleep 0.1
  done
  local n
  n="$(tr -d '[:space:]' <"$bv_work/display")"
  [ -n "$n" ] || { bv_log "Xvfb reported no display"; return 1; }
  export DISPLAY=":$n"
  unset QT_QPA_PLATFORM
  # Qt warns about this on every start otherwise.
  export XDG_RUNTIME_DIR="$bv_work/runtime"
  mkdir -p "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
}

# bv_launch NAME TITLE PROGRAM [ARGS...]: starts the program through
# launch_mapped and waits until its window is mapped. Sets LAUNCH_PID (the
# program), LAUNCHER_PID, LAUNCH_MS, LAUNCH_WINDOW and LAUNCH_OUT (the
# launcher's report file; its last line tells how the program ended).
bv_launch() {
  local name="$1" title="$2"
  shift 2
  LAUNCH_OUT="$bv_work/$name.launch"
  : >"$LAUNCH_OUT"
  "$bv_build/bench/launch_mapped" --timeout 30 "$title" -- "$@" \
    >"$LAUNCH_OUT" 2>"$bv_work/$name.log" &
  LAUNCHER_PID=$!
  bv_pids+=("$LAUNCHER_PID")
  local line=""
  while :; do
    line="$(head -n1 "$LAUNCH_OUT")"
    case "$line" in pid=*mapped_ms=*) break ;; esac
    if ! kill -0 "$LAUNCHER_PID" 2>/dev/null; then
      bv_log "$name: no window: $(cat "$bv_work/$name.log" "$LAUNCH_OUT")"
      return 1
    fi
    sleep 0.01
  done
  LAUNCH_PID="$(sed -n 's/^pid=\([0-9]*\).*/\1/p' <<<"$line")"
  LAUNCH_WINDOW="$(sed -n 's/.*window=\([0-9]*\).*/\1/p' <<<"$line")"
  LAUNCH_MS="$(sed -n 's/.*mapped_ms=\([0-9.]*\).*/\1/p' <<<"$line")"
  bv_pids+=("$LAUNCH_PID")
}

# Stops a launched program and its launcher.
bv_stop_launched() {
  bv_stop "$1"
  bv_stop "$2"
  wait "$2" 2>/dev/null || true
}

# CPU time of a whole process (all threads), in clock ticks.
bv_cpu_ticks() {
  awk '{sub(/.*\) /, ""); print $12 + $13}' "/proc/$1/stat"
}

# CPU time of the live threads of a process in nanoseconds, from the
# scheduler's own accounting (finer than the 10 ms clock ticks of stat).
bv_cpu_ns() {
  cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%.0f\n", s }'
}

# bv_cpu_window SAMPLER NS_PER_UNIT PID SECONDS: CPU use over the next
# SECONDS, in % of one core, from a sampler of CPU time in units of
# NS_PER_UNIT nanoseconds.
bv_cpu_window() {
  local sampler="$1" unit="$2" pid="$3" secs="$4" a b t0 t1
  a="$("$sampler" "$pid")" || return 1
  t0="$(date +%s%N)"
  sleep "$secs"
  b="$("$sampler" "$pid")" || return 1
  t1="$(date +%s%N)"
  awk -v a="$a" -v b="$b" -v t0="$t0" -v t1="$t1" -v unit="$unit" \
    'BEGIN { printf "%.3f\n", (b - a) * unit / (t1 - t0) * 100 }'
}

# bv_cpu_percent_ns PID SECONDS: from the scheduler's nanosecond accounting.
bv_cpu_percent_ns() { bv_cpu_window bv_cpu_ns 1 "$@"; }

# Resident memory in KiB.
bv_rss_kb() {
  awk '/^VmRSS:/ {print $2}' "/proc/$1/status"
}

# bv_cpu_percent PID SECONDS: from /proc/PID/stat's clock ticks.
bv_cpu_percent() { bv_cpu_window bv_cpu_ticks "$((1000000000 / bv_clk_tck))" "$@"; }

# reader-sim on a pseudo-terminal linked as COM1 in a ports directory of its
# own. bv_start_sim NAME [OPTIONS...]: standard input is a FIFO kept open by
# file descriptor SIM_IN_FD, so commands can be written to it. Sets SIM_PID,
# SIM_TRACE, SIM_PORTS.
bv_start_sim() {
  local name="$1"
  shift
  SIM_PORTS="$bv_work/$name.ports"
  SIM_TRACE="$bv_work/$name.trace"
  mkdir -p "$SIM_PORTS"
  local fifo="$bv_work/$name.in"
  rm -f "$fifo"
  mkfifo "$fifo"
  BRONTEVALIS_PORTS="$SIM_PORTS" "$bv_build/sim/posix/reader-sim" --as COM1 "$@" \
    <"$fifo" >"$SIM_TRACE" 2>&1 &
  SIM_PID=$!
  bv_pids+=("$SIM_PID")
  exec {SIM_IN_FD}>"$fifo"
  local i
  for i in $(seq 1 100); do
    [ -L "$SIM_PORTS/COM1" ] && return 0
    kill -0 "$SIM_PID" 2>/dev/null || break
    sleep 0.05
  done
  bv_log "reader-sim did not start: $(cat "$SIM_TRACE")"
  return 1
}

bv_stop_sim() {
  if [ -n "${SIM_IN_FD:-}" ]; then
    echo quit >&"$SIM_IN_FD" 2>/dev/null || true
    exec {SIM_IN_FD}>&-
    SIM_IN_FD=""
  fi
  local i
  for i in $(seq 1 40); do kill -0 "$SIM_PID" 2>/dev/null || break; sleep 0.05; done
  bv_stop "$SIM_PID"
  wait "$SIM_PID" 2>/dev/null || true
}

# Clicks the connect button (SpeedButton1 in the PORT group: the group at
# (7, 14), the button at (86, 12) in it, 76 x 25) of Project1's window.
bv_click_connect() {
  local window="$1"
  xdotool mousemove --window "$window" $((7 + 86 + 38)) $((14 + 12 + 12)) click 1
}

# Counts the trace lines that match a pattern.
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
