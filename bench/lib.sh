# Shell helpers of the benchmarks (scripts/bench.sh, scripts/soak.sh,
# bench/tick_cost.sh): building the programs, launching a program until its
# window is mapped, and reading a process's CPU time and memory from /proc.
# The display, reader-sim, the connect click and the cleanup come from
# scripts/lib.sh. Sourced, not run. Everything started is recorded and
# stopped by bv_cleanup.

source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"
bv_build="${BENCH_BUILD:-$bv_repo/build-bench}"
bv_clk_tck="$(getconf CLK_TCK)"

# Builds what the run needs (optimised, benchmarks on).
bv_build_targets() {
  local t targets=()
  for t in "$@"; do targets+=(--target "$t"); done
  bash "$bv_repo/scripts/build.sh" "$bv_build" "${targets[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBV_BENCH=ON -DBV_TESTS=OFF >"$bv_work/build.log" 2>&1 ||
    { tail -40 "$bv_work/build.log" >&2; return 1; }
}

bv_need_tools() {
  local t missing=()
  for t in "$@"; do command -v "$t" >/dev/null 2>&1 || missing+=("$t"); done
  if ((${#missing[@]} > 0)); then
    bv_log "missing tools: ${missing[*]} (scripts/setup.sh installs them)"
    return 1
  fi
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
