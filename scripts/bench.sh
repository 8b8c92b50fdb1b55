#!/usr/bin/env bash
# Benchmarks: the micro benchmarks of the pure parts, then the whole process
# side by side with a bare Qt window of the same size (the floor):
#   (a) start-up: fork to the window being mapped on the X display;
#   (b) resident memory 2 s after the window was shown;
#   (c) CPU use idle, port closed;
#   (d) CPU use connected to reader-sim with the polling cycle running
#       (the floor: the bare window reading a pseudo-terminal every 10 ms).
# CuteCom is measured alongside when it is installed (it is not installed
# here). Everything runs under one Xvfb; Project1 is driven from outside
# (xdotool clicks its connect button), never through hooks of its own.
#
#   scripts/bench.sh [--no-micro | --micro-only]
#
# Environment: BENCH_RUNS (5), BENCH_IDLE_SECONDS (30), BENCH_RSS_DELAY (2),
# BENCH_EXTRA (1: also the bare window talking to reader-sim), BENCH_BUILD
# (build-bench), BENCH_OUT (out/bench: raw figures and the table),
# BENCH_KEEP (keep the logs). A quick run:
#   BENCH_RUNS=2 BENCH_IDLE_SECONDS=5 scripts/bench.sh --no-micro
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../bench/lib.sh"

micro=1
process=1
case "${1:-}" in
  --no-micro) micro=0 ;;
  --micro-only) process=0 ;;
  "") ;;
  *) echo "usage: scripts/bench.sh [--no-micro | --micro-only]" >&2; exit 2 ;;
esac

runs="${BENCH_RUNS:-5}"
idle="${BENCH_IDLE_SECONDS:-30}"
rss_delay="${BENCH_RSS_DELAY:-2}"
extra="${BENCH_EXTRA:-1}"
out="${BENCH_OUT:-$bv_repo/out/bench}"
results="$bv_work/results.tsv"
: >"$results"

trap bv_cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

targets=(micro_bench)
((process)) && targets+=(Project1 reader-sim bare_window launch_mapped)
echo "== building ${targets[*]} in $bv_build (RelWithDebInfo)"
bv_build_targets "${targets[@]}" || exit 1

if ((micro)); then
  echo "== micro benchmarks"
  "$bv_build/bench/micro_bench" --benchmark_min_time="${BENCH_MICRO_MIN_TIME:-0.5}" || exit 1
fi
((process)) || exit 0

bv_need_tools Xvfb xdotool || exit 1
bv_start_xvfb || { echo "bench: Xvfb did not start" >&2; exit 1; }
have_cutecom=0
command -v cutecom >/dev/null 2>&1 && have_cutecom=1

record() { printf '%s\t%s\t%s\n' "$1" "$2" "$3" >>"$results"; }
mib() { awk -v k="$1" 'BEGIN { printf "%.2f\n", k / 1024 }'; }
failures=0

run_project1() {
  local r="$1"
  bv_start_sim "sim$r" || return 1
  export BRONTEVALIS_PORTS="$SIM_PORTS"
  if ! bv_launch "p1-$r" BRONTEVALIS "$bv_build/app/Project1"; then
    unset BRONTEVALIS_PORTS
    bv_stop_sim
    return 1
  fi
  unset BRONTEVALIS_PORTS
  local pid="$LAUNCH_PID" launcher="$LAUNCHER_PID" window="$LAUNCH_WINDOW"
  record startup_ms project1 "$LAUNCH_MS"
  sleep "$rss_delay"
  record rss_mib project1 "$(mib "$(bv_rss_kb "$pid")")"
  record cpu_idle project1 "$(bv_cpu_percent "$pid" "$idle")"

  local before
  before="$(bv_count "$SIM_TRACE" 'host -> sim  \$0508\*')"
  bv_click_connect "$window"
  if bv_wait_for "$SIM_TRACE" 'host -> sim  \$0508\*' "$before" 5; then
    sleep 1
    local p0 p1
    p0="$(bv_count "$SIM_TRACE" 'host -> sim  \$0508\*')"
    record cpu_poll project1 "$(bv_cpu_percent "$pid" "$idle")"
    p1="$(bv_count "$SIM_TRACE" 'host -> sim  \$0508\*')"
    record passes_per_s project1 "$(awk -v a="$p0" -v b="$p1" -v s="$idle" 'BEGIN{printf "%.2f\n", (b-a)/s}')"
    record rss_poll_mib project1 "$(mib "$(bv_rss_kb "$pid")")"
  else
    echo "bench: run $r: no polling pass reached reader-sim after the connect click" >&2
    failures=$((failures + 1))
  fi
  bv_stop_launched "$pid" "$launcher"
  bv_stop_sim
}

run_bare() {
  local r="$1"
  bv_launch "bare-$r" bv-bare-window "$bv_build/bench/bare_window" || return 1
  local pid="$LAUNCH_PID" launcher="$LAUNCHER_PID"
  record startup_ms bare "$LAUNCH_MS"
  sleep "$rss_delay"
  record rss_mib bare "$(mib "$(bv_rss_kb "$pid")")"
  record cpu_idle bare "$(bv_cpu_percent "$pid" "$idle")"
  bv_stop_launched "$pid" "$launcher"

  bv_launch "barepty-$r" bv-bare-pty "$bv_build/bench/bare_window" --title bv-bare-pty --pty ||
    return 1
  pid="$LAUNCH_PID" launcher="$LAUNCHER_PID"
  sleep "$rss_delay"
  record cpu_poll bare_pty "$(bv_cpu_percent "$pid" "$idle")"
  record rss_poll_mib bare_pty "$(mib "$(bv_rss_kb "$pid")")"
  bv_stop_launched "$pid" "$launcher"

  ((extra)) || return 0
  bv_start_sim "baresim$r" || return 1
  if bv_launch "baresim-$r" bv-bare-sim "$bv_build/bench/bare_window" --title bv-bare-sim \
    --open "$SIM_PORTS/COM1" --send 100; then
    pid="$LAUNCH_PID" launcher="$LAUNCHER_PID"
    sleep "$rss_delay"
    record cpu_poll bare_sim "$(bv_cpu_percent "$pid" "$idle")"
    bv_stop_launched "$pid" "$launcher"
  fi
  bv_stop_sim
}

run_cutecom() {
  local r="$1"
  # A home of its own, so no saved session of the machine's user is opened.
  HOME="$bv_work/cutecom-home" bv_launch "cutecom-$r" CuteCom cutecom || return 1
  local pid="$LAUNCH_PID" launcher="$LAUNCHER_PID"
  record startup_ms cutecom "$LAUNCH_MS"
  sleep "$rss_delay"
  record rss_mib cutecom "$(mib "$(bv_rss_kb "$pid")")"
  record cpu_idle cutecom "$(bv_cpu_percent "$pid" "$idle")"
  bv_stop_launched "$pid" "$launcher"
}

per_run=$(((rss_delay + idle) * (3 + extra) + idle + 8))
echo "== whole process: $runs runs, ${idle} s per CPU window (about $((runs * per_run / 60 + 1)) min)"
for r in $(seq 1 "$runs"); do
  # Alternate the order so that drift on the machine does not favour one.
  if ((r % 2)); then
    run_project1 "$r" || failures=$((failures + 1))
    run_bare "$r" || failures=$((failures + 1))
  else
    run_bare "$r" || failures=$((failures + 1))
    run_project1 "$r" || failures=$((failures + 1))
  fi
  if ((have_cutecom)); then run_cutecom "$r" || failures=$((failures + 1)); fi
  echo "   run $r of $runs done"
done

mkdir -p "$out"
cp "$results" "$out/results.tsv"
{
  echo
  echo "Whole process, $runs runs each (median, min, max; ratio = median / floor median)"
  awk -F'\t' -v cutecom="$have_cutecom" '
    function median(list, n,   a, i, j, t) {
      split(list, a, " ")
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] + 0 < a[i] + 0) { t = a[i]; a[i] = a[j]; a[j] = t }
      lo = a[1]; hi = a[n]
      return (n % 2) ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    { key = $1 SUBSEP $2; vals[key] = vals[key] " " $3; cnt[key]++ }
    END {
      split("startup_ms rss_mib cpu_idle cpu_poll passes_per_s rss_poll_mib", metrics, " ")
      title["startup_ms"] = "(a) start-up to window mapped, ms"
      title["rss_mib"] = "(b) RSS 2 s after shown, MiB"
      title["cpu_idle"] = "(c) CPU idle, port closed, % of one core"
      title["cpu_poll"] = "(d) CPU connected and polling, % of one core"
      title["passes_per_s"] = "    polling passes per second seen by reader-sim"
      title["rss_poll_mib"] = "    RSS after the polling window, MiB"
      floor["startup_ms"] = "bare"; floor["rss_mib"] = "bare"; floor["cpu_idle"] = "bare"
      floor["cpu_poll"] = "bare_pty"; floor["rss_poll_mib"] = "bare_pty"
      name["project1"] = "Project1"
      name["bare"] = "bare window (floor)"
      name["bare_pty"] = "bare window, 10 ms pty read (floor)"
      name["bare_sim"] = "bare window + reader-sim, $04* per 100 ms"
      name["cutecom"] = "CuteCom"
      split("project1 cutecom bare bare_pty bare_sim", subjects, " ")
      printf "%-46s %-42s %9s %9s %9s %7s\n", "metric", "subject", "median", "min", "max", "ratio"
      for (m = 1; m <= 6; m++) {
        metric = metrics[m]
        f = floor[metric]; fm = ""
        if (f != "" && ((metric SUBSEP f) in cnt)) fm = median(vals[metric SUBSEP f], cnt[metric SUBSEP f])
        shown = 0
        for (s = 1; s <= 5; s++) {
          key = metric SUBSEP subjects[s]
          if (!(key in cnt)) continue
          med = median(vals[key], cnt[key])
          ratio = "-"
          if (fm != "" && subjects[s] != f) ratio = (fm + 0 > 0) ? sprintf("%.2fx", med / fm) : "n/a"
          printf "%-46s %-42s %9.3g %9.3g %9.3g %7s\n", (shown ? "" : title[metric]), name[subjects[s]], med, lo, hi, ratio
          shown = 1
          res[metric, subjects[s]] = med
          rat[metric, subjects[s]] = (fm + 0 > 0) ? med / fm : -1
        }
      }
      if (!cutecom) print "\nCuteCom is not installed (Debian package cutecom); its rows are left out."
      print "\nTargets:"
      split("startup_ms rss_mib", rel, " ")
      for (i = 1; i <= 2; i++) {
        r = rat[rel[i], "project1"]
        if (r < 0) printf "  %-44s no figure\n", title[rel[i]]
        else printf "  %-44s %.2fx the floor: %s (target <= 1.2x)\n", title[rel[i]], r, (r <= 1.2 ? "met" : "NOT met")
      }
      if (("cpu_poll", "project1") in res) {
        c = res["cpu_poll", "project1"]
        printf "  %-44s %.2f %%: %s (target <= 1 %% of one core)\n", title["cpu_poll"], c, (c <= 1 ? "met" : "NOT met")
      } else print "  (d) no polling figure for Project1"
    }' "$results"
  if ((failures > 0)); then echo; echo "$failures measurement(s) failed; see the messages above."; fi
} | tee "$out/table.txt"
echo "raw figures: $out/results.tsv"
((failures == 0))
