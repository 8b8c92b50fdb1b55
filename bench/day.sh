#!/usr/bin/env bash
# A day at the counter: the figures of the polling and log targets, each as a
# ratio to the floor measured in the same run.
#
#   bench/day.sh
#
# The floor is bench/bare_window --pty: a bare Qt window of the main
# window's client size reading a pseudo-terminal every 10 ms. Project1 and
# the floor run at the same time under one Xvfb and every CPU and wake-up
# figure is taken over the same window of time for both, so whatever else
# the machine does falls on both alike. First, start-up (fork to the
# window mapped) is taken in turn: the floor started alone, then Project1
# alone, DAY_STARTS times, each stopped before the next starts. Started one
# just after the other, the second pays for the first's first paint and the
# first for reader-sim's start, which made the ratio read about 1.0 where in
# turn it is nearer 2. Each round then:
#   1. the floor, then Project1 are started; RSS 2 s after, for both;
#   2. port closed: Project1 as it starts;
#   3. port open, nobody answering: the connect button clicked, reader-sim
#      without a card in its field;
#   4. card answering, log visible: the card put in the field, page
#      "Zaawansowane" (the log and the block view) shown.
# In windows 3 and 4 each program is also measured alone, the other stopped
# (SIGSTOP), in turn: side by side the two 10 ms ticks keep one phase to each
# other for the whole run, a different one each run, and that alone moves the
# side-by-side ratio by a few tenths.
# After the rounds, the floor is measured the same way (alone in turn)
# against three bare windows that show something: one whose label changes in
# every 11th read tick (9 times a second, about as often as the log gains a
# line with a card in the field), one where a small patch of colour flips
# instead (no text at all), and one whose text field has the focus, so its
# cursor blinks. They flush their repaints through the X socket, as Project1
# does. They are what the least visible change costs a Qt window, beside the
# ratios of targets 1 and 2.
# Then day_log fills the real window's log with a day's lines through the
# receive handler (target 4).
#
# CPU is the scheduler's nanosecond count over all threads, in % of one
# core; a wake-up is a voluntary context switch of any thread (a thread
# going to sleep and being woken again). Both are summed from per-thread
# samples taken every second, so a helper thread that ends loses at most
# its last second.
#
# Environment: DAY_ROUNDS (3), DAY_SECONDS (20, the CPU window), DAY_SETTLE
# (10, seconds of polling with the card before its window), DAY_ALONE_PAIRS
# (2) and DAY_ALONE_SECONDS (8): the measurements alone in turn, DAY_STARTS
# (8): the starts of each program, DAY_REFERENCE (1; 0 skips the bare
# windows that show something), DAY_LINES (300000; 0 skips target 4),
# BENCH_BUILD (build-bench), DAY_OUT (out/bench: day.tsv and day.txt),
# BENCH_KEEP (keep the logs).
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

rounds="${DAY_ROUNDS:-3}"
secs="${DAY_SECONDS:-20}"
settle="${DAY_SETTLE:-10}"
alone_pairs="${DAY_ALONE_PAIRS:-2}"
alone_secs="${DAY_ALONE_SECONDS:-8}"
lines="${DAY_LINES:-300000}"
reference="${DAY_REFERENCE:-1}"
starts="${DAY_STARTS:-8}"
out="${DAY_OUT:-$bv_repo/out/bench}"
results="$bv_work/day.tsv"
: >"$results"

trap bv_cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

echo "== building in $bv_build (RelWithDebInfo)"
bv_build_targets Project1 reader-sim bare_window launch_mapped day_log || exit 1
bv_need_tools Xvfb xdotool || exit 1
bv_start_xvfb || { echo "day: Xvfb did not start" >&2; exit 1; }

record() { printf '%s\t%s\t%s\n' "$1" "$2" "$3" >>"$results"; }

# "tid cpu_ns voluntary_switches" for every live thread of a process.
threads() {
  local t
  for t in /proc/"$1"/task/*; do
    printf '%s %s %s\n' "${t##*/}" "$(cut -d' ' -f1 "$t/schedstat" 2>/dev/null)" \
      "$(awk '/^voluntary_ctxt_switches/ {print $2}' "$t/status" 2>/dev/null)"
  done
}

# Adds what each thread did between two samples (a new thread counts from 0).
accumulate() {
  awk -v tot="$3" 'NR == FNR {c[$1] = $2; w[$1] = $3; next}
    $2 != "" {dc += $2 - c[$1]; dw += $3 - w[$1]}
    END {split(tot, a, " "); printf "%.0f %.0f\n", a[1] + dc, a[2] + dw}' "$1" "$2"
}

# pair NAME SECONDS PID_PROJECT1 PID_FLOOR: CPU and wake-ups of both over the
# same SECONDS, recorded as NAME.
pair() {
  local name="$1" n="$2" p="$3" f="$4" i t0 t1 totp="0 0" totf="0 0"
  threads "$p" >"$bv_work/p0"
  threads "$f" >"$bv_work/f0"
  t0="$(date +%s%N)"
  for ((i = 0; i < n; i++)); do
    sleep 1
    threads "$p" >"$bv_work/p1"
    threads "$f" >"$bv_work/f1"
    local lastp="$totp" lastf="$totf"
    totp="$(accumulate "$bv_work/p0" "$bv_work/p1" "$totp")"
    totf="$(accumulate "$bv_work/f0" "$bv_work/f1" "$totf")"
    # This second's ratio on its own: a burst of the machine's other work
    # moves a few seconds, not the median of them all.
    record "${name}_cpu_sec" ratio "$(awk -v a="${lastp%% *}" -v b="${totp%% *}" -v c="${lastf%% *}" -v d="${totf%% *}" \
      'BEGIN {printf "%.4f", (d - c > 0) ? (b - a) / (d - c) : 0}')"
    mv "$bv_work/p1" "$bv_work/p0"
    mv "$bv_work/f1" "$bv_work/f0"
  done
  t1="$(date +%s%N)"
  read -r cp wp <<<"$totp"
  read -r cf wf <<<"$totf"
  local el=$((t1 - t0))
  record "${name}_cpu" project1 "$(awk -v c="$cp" -v t="$el" 'BEGIN {printf "%.4f", c / t * 100}')"
  record "${name}_cpu" floor "$(awk -v c="$cf" -v t="$el" 'BEGIN {printf "%.4f", c / t * 100}')"
  record "${name}_wake" project1 "$(awk -v w="$wp" -v t="$el" 'BEGIN {printf "%.2f", w / t * 1e9}')"
  record "${name}_wake" floor "$(awk -v w="$wf" -v t="$el" 'BEGIN {printf "%.2f", w / t * 1e9}')"
}

# cpu_ns PID: CPU time of all live threads of a process so far.
cpu_ns() {
  local t sum=0 v
  for t in /proc/"$1"/task/*/schedstat; do
    v="$(cut -d' ' -f1 "$t" 2>/dev/null)" && sum=$((sum + ${v:-0}))
  done
  echo "$sum"
}

# alone NAME PID_PROJECT1 PID_FLOOR: CPU of each program while the other is
# stopped, in turn, ALONE_PAIRS times for ALONE_SECONDS each, recorded as
# NAME_alone_cpu. Run side by side, the two 10 ms ticks fall at a phase to
# one another that is fixed for the run and differs between runs, and
# whichever runs just after the other on a core pays for the caches the
# other left; stopped in turn, neither pays for the other.
alone() {
  local name="$1" p="$2" f="$3" k a b
  for ((k = 0; k < alone_pairs; k++)); do
    kill -STOP "$f"; sleep 1
    a="$(cpu_ns "$p")"; sleep "$alone_secs"; b="$(cpu_ns "$p")"
    kill -CONT "$f"
    record "${name}_alone_cpu" project1 "$(awk -v d="$((b - a))" -v t="$alone_secs" 'BEGIN {printf "%.4f", d / (t * 1e9) * 100}')"
    # Stopped, Project1 sends nothing; its timers start afresh when it goes on.
    kill -STOP "$p"; sleep 1
    a="$(cpu_ns "$f")"; sleep "$alone_secs"; b="$(cpu_ns "$f")"
    kill -CONT "$p"
    record "${name}_alone_cpu" floor "$(awk -v d="$((b - a))" -v t="$alone_secs" 'BEGIN {printf "%.4f", d / (t * 1e9) * 100}')"
    sleep 3
  done
}

mib() { awk -v k="$1" 'BEGIN { printf "%.2f\n", k / 1024 }'; }
failures=0

round() {
  local r="$1"
  bv_start_sim "sim$r" --no-card || return 1
  # The floor first, so that Project1's window lies on top for the click.
  bv_launch "floor-$r" bv-bare-pty "$bv_build/bench/bare_window" --title bv-bare-pty --pty ||
    { bv_stop_sim; return 1; }
  local floor="$LAUNCH_PID" floorLauncher="$LAUNCHER_PID"
  export BRONTEVALIS_PORTS="$SIM_PORTS"
  if ! bv_launch "p1-$r" BRONTEVALIS "$bv_build/app/Project1"; then
    unset BRONTEVALIS_PORTS
    bv_stop_launched "$floor" "$floorLauncher"
    bv_stop_sim
    return 1
  fi
  unset BRONTEVALIS_PORTS
  local p1="$LAUNCH_PID" launcher="$LAUNCHER_PID" window="$LAUNCH_WINDOW"
  sleep 2
  record rss_mib project1 "$(mib "$(bv_rss_kb "$p1")")"
  record rss_mib floor "$(mib "$(bv_rss_kb "$floor")")"

  # Port closed. The start-up burst of Timer3 is over by now.
  pair closed "$secs" "$p1" "$floor"

  # Port open, nobody answering.
  local before
  before="$(bv_count "$SIM_TRACE" 'host -> sim  \$04\*')"
  bv_click_connect "$window"
  if ! bv_wait_for "$SIM_TRACE" 'host -> sim  \$04\*' "$before" 5; then
    echo "day: round $r: no polling frame reached reader-sim after the connect click" >&2
    bv_stop_launched "$p1" "$launcher"
    bv_stop_launched "$floor" "$floorLauncher"
    bv_stop_sim
    return 1
  fi
  sleep 2
  pair silent "$secs" "$p1" "$floor"
  alone silent "$p1" "$floor"

  # A card in the field: full passes, a log line for every reply, a block
  # line for every pass.
  before="$(bv_count "$SIM_TRACE" 'host -> sim  \$0508\*')"
  echo in >&"$SIM_IN_FD"
  if ! bv_wait_for "$SIM_TRACE" 'host -> sim  \$0508\*' "$before" 5; then
    echo "day: round $r: no block read reached reader-sim with the card in" >&2
    failures=$((failures + 1))
  else
    sleep "$settle"
    local p0 pend
    p0="$(bv_count "$SIM_TRACE" 'host -> sim  \$0508\*')"
    pair card "$secs" "$p1" "$floor"
    pend="$(bv_count "$SIM_TRACE" 'host -> sim  \$0508\*')"
    record passes_per_s project1 "$(awk -v a="$p0" -v b="$pend" -v s="$secs" 'BEGIN {printf "%.2f", (b - a) / s}')"
    alone card "$p1" "$floor"
  fi
  bv_stop_launched "$p1" "$launcher"
  bv_stop_launched "$floor" "$floorLauncher"
  bv_stop_sim
}

# reference NAME ARGS...: the floor against bare_window --pty ARGS, each
# alone in turn, recorded as ref_NAME_alone_cpu.
reference() {
  local name="$1"
  shift
  bv_launch "ref-floor-$name" bv-ref-floor "$bv_build/bench/bare_window" --title bv-ref-floor --pty ||
    return 1
  local floor="$LAUNCH_PID" floorLauncher="$LAUNCHER_PID"
  # Repaints go through the X socket, as Project1 sends its own.
  if ! bv_launch "ref-$name" "bv-ref-$name" env QT_XCB_NO_MITSHM=1 \
    "$bv_build/bench/bare_window" --title "bv-ref-$name" --pty "$@"; then
    bv_stop_launched "$floor" "$floorLauncher"
    return 1
  fi
  local shown="$LAUNCH_PID" launcher="$LAUNCHER_PID"
  # A click gives the window the focus, as the connect click gives Project1's.
  xdotool mousemove --window "$LAUNCH_WINDOW" 400 300 click 1
  sleep 3
  alone "ref_$name" "$shown" "$floor"
  bv_stop_launched "$shown" "$launcher"
  bv_stop_launched "$floor" "$floorLauncher"
}

# start_once WHO NAME TITLE PROGRAM [ARGS...]: one start, recorded as WHO's
# start-up; the program is stopped before the next one starts.
start_once() {
  local who="$1"
  shift
  bv_launch "$@" || return 1
  record startup_ms "$who" "$LAUNCH_MS"
  sleep 1
  bv_stop_launched "$LAUNCH_PID" "$LAUNCHER_PID"
  sleep 0.5
}

# Start-up in turn, on a display with nothing else on it. Project1 gets a
# ports folder of its own, with no port in it.
start_in_turn() {
  local i
  mkdir -p "$bv_work/no-ports"
  for ((i = 1; i <= starts; i++)); do
    start_once floor "start-floor-$i" bv-start-floor "$bv_build/bench/bare_window" \
      --title bv-start-floor --pty || return 1
    BRONTEVALIS_PORTS="$bv_work/no-ports" start_once project1 "start-p1-$i" BRONTEVALIS \
      "$bv_build/app/Project1" || return 1
  done
}

per_round=$((3 * secs + settle + 12 + 2 * alone_pairs * (2 * alone_secs + 5)))
per_reference=$((alone_pairs * (2 * alone_secs + 5) + 5))
echo "== start-up in turn, $starts starts each"
start_in_turn || failures=$((failures + 1))
echo "== $rounds rounds, ${secs} s per window (about $(((rounds * per_round + 3 * reference * per_reference) / 60 + 1)) min)"
for r in $(seq 1 "$rounds"); do
  round "$r" || failures=$((failures + 1))
  echo "   round $r of $rounds done"
done

if ((reference)); then
  echo "== the floor against bare windows that show something"
  reference label --label 111 || failures=$((failures + 1))
  reference patch --patch 111 || failures=$((failures + 1))
  reference field --field || failures=$((failures + 1))
fi

if ((lines > 0)); then
  echo "== a day's log: $lines lines through the receive handler"
  if "$bv_build/bench/day_log" --lines "$lines" >"$bv_work/day_log.txt" 2>"$bv_work/day_log.err"; then
    while IFS=$'\t' read -r key value _; do
      case "$key" in
        rss_growth_mib | append_us_at_1000 | append_us_at_end | append_ratio | bytes_per_log_line | block_lines | log_lines)
          record "$key" project1 "$value" ;;
      esac
    done <"$bv_work/day_log.txt"
  else
    echo "day: day_log failed: $(tail -3 "$bv_work/day_log.err")" >&2
    failures=$((failures + 1))
  fi
fi

mkdir -p "$out"
cp "$results" "$out/day.tsv"
{
  echo
  echo "A day at the counter: $rounds rounds, ${secs} s windows; median (min..max)."
  echo "Ratio: Project1 / floor over the same window, median of the rounds' ratios."
  echo "Floor: a bare Qt window of the same size reading a pty every 10 ms."
  echo "Reference rows: the floor with one thing shown, in the Project1 column, alone in turn."
  awk -F'\t' '
    function sort(a, n,   i, j, t) { for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t } }
    function med(a, n) { sort(a, n); return (n % 2) ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2 }
    function cell(metric, who,   key, n, i, a) {
      key = metric SUBSEP who
      if (!(key in cnt)) return "-"
      n = cnt[key]; for (i = 1; i <= n; i++) a[i] = val[key, i] + 0
      m = med(a, n); sort(a, n)
      return n > 1 ? sprintf("%.3g (%.3g..%.3g)", m, a[1], a[n]) : sprintf("%.3g", m)
    }
    function value(metric, who,   key, n, i, a) {
      key = metric SUBSEP who
      if (!(key in cnt)) return -1
      n = cnt[key]; for (i = 1; i <= n; i++) a[i] = val[key, i] + 0
      return med(a, n)
    }
    # Median of the per-round ratios, with their spread.
    function ratio(metric,   kp, kf, n, i, a) {
      kp = metric SUBSEP "project1"; kf = metric SUBSEP "floor"
      if (!(kp in cnt) || !(kf in cnt) || cnt[kp] != cnt[kf]) return -1
      n = cnt[kp]
      for (i = 1; i <= n; i++) a[i] = (val[kf, i] + 0 > 0) ? (val[kp, i] + 0) / (val[kf, i] + 0) : 0
      r = med(a, n); sort(a, n); lo = a[1]; hi = a[n]
      return r
    }
    function row(target, what, metric, limit,   r, verdict, rs) {
      r = ratio(metric)
      rs = r < 0 ? "-" : sprintf("%.2fx (%.2f..%.2f)", r, lo, hi)
      verdict = r < 0 ? "no figure" : (r <= limit ? "met" : "NOT met")
      printf "%-3s %-40s %-24s %-24s %-22s <= %.1fx %s\n", target, what, cell(metric, "project1"), cell(metric, "floor"), rs, limit, verdict
    }
    # The ratio second by second over every round: median and quartiles.
    function seconds(metric, limit,   key, n, i, a, m) {
      key = metric "_sec" SUBSEP "ratio"
      if (!(key in cnt)) return
      n = cnt[key]; for (i = 1; i <= n; i++) a[i] = val[key, i] + 0
      m = med(a, n); sort(a, n)
      printf "%-3s %-40s %-24s %-24s %-22s <= %.1fx %s\n", "", "  the same, second by second", "", "", sprintf("%.2fx (%.2f..%.2f)", m, a[int(n / 4) + 1], a[int(3 * n / 4) + 1]), limit, (m <= limit ? "met" : "NOT met") " (median, quartiles; " n " s)"
    }
    # A bare window that shows something, against the floor: no target.
    function ref(what, metric,   r) {
      r = ratio(metric)
      if (r < 0) return
      printf "%-3s %-40s %-24s %-24s %-22s %s\n", "", what, cell(metric, "project1"), cell(metric, "floor"), sprintf("%.2fx (%.2f..%.2f)", r, lo, hi), "reference"
    }
    # Per-round values under (metric, subject, round); ratio() pairs rounds.
    { key = $1 SUBSEP $2; cnt[key]++; val[key, cnt[key]] = $3 }
    END {
      printf "\n%-3s %-40s %-24s %-24s %-22s %s\n", "#", "figure", "Project1", "floor", "ratio", "target"
      row("1", "card answering, log shown: CPU % core", "card_cpu", 1.2)
      seconds("card_cpu", 1.2)
      row("", "  the same, each alone in turn", "card_alone_cpu", 1.2)
      ref("  bare window, a label changed 9 times/s", "ref_label_alone_cpu")
      ref("  bare window, a patch flipped 9 times/s", "ref_patch_alone_cpu")
      row("1", "card answering, log shown: wake-ups/s", "card_wake", 1.2)
      row("2", "port open, nobody answering: CPU %", "silent_cpu", 1.1)
      seconds("silent_cpu", 1.1)
      row("", "  the same, each alone in turn", "silent_alone_cpu", 1.1)
      ref("  bare window, a text field blinking", "ref_field_alone_cpu")
      row("2", "port open, nobody answering: wake-ups/s", "silent_wake", 1.1)
      c = value("closed_cpu", "project1"); w = value("closed_wake", "project1")
      printf "%-3s %-40s %-24s %-24s %-22s %s\n", "3", "port closed: CPU % core", cell("closed_cpu", "project1"), cell("closed_cpu", "floor"), "-", "<= 0.1 % " (c < 0 ? "no figure" : (c <= 0.1 ? "met" : "NOT met"))
      printf "%-3s %-40s %-24s %-24s %-22s %s\n", "3", "port closed: wake-ups/s", cell("closed_wake", "project1"), cell("closed_wake", "floor"), "-", "<= 10.5 (Timer5) " (w < 0 ? "no figure" : (w <= 10.5 ? "met" : "NOT met"))
      g = value("rss_growth_mib", "project1"); a = value("append_ratio", "project1")
      printf "%-3s %-40s %-24s %-24s %-22s %s\n", "4", "a day'"'"'s log: RSS growth, MiB", cell("rss_growth_mib", "project1"), "-", "-", "<= 32 MiB " (g < 0 ? "no figure" : (g <= 32 ? "met" : "NOT met"))
      printf "%-3s %-40s %-24s %-24s %-22s %s\n", "4", "append at the end vs at 1 000, us", cell("append_us_at_end", "project1"), cell("append_us_at_1000", "project1"), (a < 0 ? "-" : sprintf("%.2fx", a)), "<= 1.5x " (a < 0 ? "no figure" : (a <= 1.5 ? "met" : "NOT met"))
      printf "%-3s %-40s %-24s\n", "", "  lines: log / block view; bytes a log line", cell("log_lines", "project1") " / " cell("block_lines", "project1") "; " cell("bytes_per_log_line", "project1")
      row("5", "start-up to the window (in turn), ms", "startup_ms", 1.2)
      row("5", "RSS 2 s after the window, MiB", "rss_mib", 1.1)
      printf "\n    polling passes per second with the card (1.67 is a full pass every 600 ms): %s\n", cell("passes_per_s", "project1")
    }' "$results"
  if ((failures > 0)); then echo; echo "$failures measurement(s) failed; see the messages above."; fi
} | tee "$out/day.txt"
echo "raw figures: $out/day.tsv"
((failures == 0))
