#!/usr/bin/env bash
# The Windows build under Wine against its floor, in one run: Project1.exe
# and a bare native window of the same client size (bare_window_win32.exe),
# both started alternately through launch_mapped on one virtual display with
# the stand-in window manager and one wine server:
#   (a) start-up: fork of `wine PROGRAM` to the window being mapped on the X
#       display;
#   (b) resident memory of the program's process BENCH_RSS_DELAY s after.
# Prints each figure's median for both and Project1's ratio to the floor.
# Not part of the test command.
#
#   bench/windows.sh          BENCH_RUNS (5), BENCH_RSS_DELAY (2)
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/lib.sh"
source "$here/../scripts/wine.sh"
trap bw_cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

runs="${BENCH_RUNS:-5}"
rss_delay="${BENCH_RSS_DELAY:-2}"

echo "== building launch_mapped in $bv_build, the stand-in window manager in build/,"
echo "   Project1.exe and the floor in $bw_build_win"
bv_build_targets launch_mapped || exit 1
bash "$bv_repo/scripts/build.sh" "$bv_repo/build" --target stand-in-wm >"$bv_work/build-wm.log" 2>&1 ||
  { tail -40 "$bv_work/build-wm.log" >&2; exit 1; }
bash "$bv_repo/scripts/build.sh" "$bw_build_win" --target Project1 --target bare_window_win32 \
  -DCMAKE_TOOLCHAIN_FILE="$bv_repo/cmake/mingw-w64-x86_64.cmake" -DBV_BENCH=ON \
  >"$bv_work/build-win.log" 2>&1 || { tail -40 "$bv_work/build-win.log" >&2; exit 1; }

bw_prefix
bw_start_display || exit 1
bw_start_server

results="$bv_work/results.tsv"
: >"$results"
# measure NAME TITLE EXE
measure() {
  local name="$1" title="$2" exe="$3"
  bv_launch "$name" "$title" wine "$exe" || return 1
  printf 'startup_ms\t%s\t%s\n' "$name" "$LAUNCH_MS" >>"$results"
  sleep "$rss_delay"
  printf 'rss_mib\t%s\t%s\n' "$name" \
    "$(awk -v k="$(bv_rss_kb "$LAUNCH_PID")" 'BEGIN { printf "%.2f", k / 1024 }')" >>"$results"
  wine taskkill /IM "$(basename "$exe")" >/dev/null 2>&1
  wait "$LAUNCHER_PID" 2>/dev/null || true
}
for r in $(seq 1 "$runs"); do
  measure floor "bare window" "$bw_build_win/bench/bare_window_win32.exe" || exit 1
  measure project1 BRONTEVALIS "$bw_build_win/app/Project1.exe" || exit 1
  echo "run $r of $runs done"
done

median() {
  awk -F'\t' -v f="$1" -v n="$2" '$1 == f && $2 == n { print $3 }' "$results" | sort -n |
    awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
printf '\n%-26s %12s %12s %8s\n' "median of $runs runs" "floor" "Project1" "ratio"
for f in startup_ms rss_mib; do
  a="$(median "$f" floor)"
  b="$(median "$f" project1)"
  printf '%-26s %12s %12s %8s\n' "$f" "$a" "$b" "$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", b / a }')"
done
echo "(under Wine $(wine --version 2>/dev/null) on Xvfb, stand-in window manager)"
