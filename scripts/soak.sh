#!/usr/bin/env bash
# Soak of the real stack: Project1 (Qt on an Xvfb display, the POSIX serial
# layer) connected to reader-sim on a pseudo-terminal for MINUTES (default
# 10), the card going in and out of the field every few seconds and the
# reply delay changing between 5 and 90 ms. Project1 is driven only from
# outside: xdotool clicks, and the log (Memo1) is read at the end through the
# clipboard (select all, copy), as an operator could.
#
#   scripts/soak.sh [MINUTES]        (fractions allowed, e.g. 1.5)
#
# Fails (non-zero) on:
#   a crash   Project1 ended (status 2);
#   a hang    no frame from Project1 reached reader-sim for 2 s while
#             connected, from the trace's own timestamps (status 3);
#   growth    RSS grew beyond the bound below (status 4).
# Status 1: the soak could not be set up.
#
# The RSS bound: the log gets one line per reply frame and the block view one
# per block read, and neither is ever trimmed. A line of the log is at most
# 47 characters (the block 08 read reply); the memo keeps it as UTF-8 in
# chunks with a small index entry (about 40 bytes a line measured by
# bench/day_log), and only the lines on screen are laid out and drawn:
# well under SOAK_BYTES_PER_LINE (256) bytes. Allowed growth from the first
# measurement after connecting: SOAK_SLACK_MIB (16 MiB: glyph and font
# caches, allocator arenas and fragmentation) + lines added x 256 bytes. A
# leak of even 256 bytes per receive tick (100 per second) breaks it within
# a quarter of an hour.
#
# Environment: SOAK_SEED (random seed), BENCH_BUILD, BENCH_KEEP (keep logs),
# SOAK_OUT (out/soak: the trace, the log and the report).
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../bench/lib.sh"

minutes="${1:-10}"
seconds="$(awk -v m="$minutes" 'BEGIN { s = int(m * 60 + 0.5); print (s > 0 ? s : 0) }')"
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || ((seconds < 10)); then
  echo "usage: scripts/soak.sh [MINUTES]  (at least 10 s)" >&2
  exit 1
fi
bytes_per_line="${SOAK_BYTES_PER_LINE:-256}"
slack_mib="${SOAK_SLACK_MIB:-16}"
out="${SOAK_OUT:-$bv_repo/out/soak}"
RANDOM="${SOAK_SEED:-$$}"

trap bv_cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

bv_build_targets Project1 reader-sim launch_mapped clipboard_text || exit 1
bv_need_tools Xvfb xdotool || exit 1
bv_start_xvfb || { echo "soak: Xvfb did not start" >&2; exit 1; }

bv_start_sim soak || exit 1
trace="$SIM_TRACE"
export BRONTEVALIS_PORTS="$SIM_PORTS"
bv_launch project1 BRONTEVALIS "$bv_build/app/Project1" || exit 1
unset BRONTEVALIS_PORTS
pid="$LAUNCH_PID"
launcher="$LAUNCHER_PID"
window="$LAUNCH_WINDOW"
launch_out="$LAUNCH_OUT"
echo "soak: Project1 pid $pid, reader-sim on $(readlink "$SIM_PORTS/COM1"), ${seconds} s"

sim() { echo "$*" >&"$SIM_IN_FD"; }
# The simulator's clock now: ask it for something and take the time of its
# answer.
sim_now() {
  local before
  before="$(bv_count "$trace" 'sim: commands:')"
  sim help
  bv_wait_for "$trace" 'sim: commands:' "$before" 2 || return 1
  grep 'sim: commands:' "$trace" | tail -n1 | awk '{print $1}'
}
last_frame_ms() { grep 'host -> sim' "$trace" | tail -n1 | awk '{print $1}'; }

failures=()
crashed() {
  bv_alive "$pid" && return 1
  local how
  sleep 0.2
  how="$(tail -n1 "$launch_out")"
  failures+=("crash: Project1 ended ($how)")
  return 0
}

# Connect once the start-up block burst (four reads 150 ms apart, to the
# closed port) is over: its replies would otherwise share receive ticks with
# the polling cycle's from the first second on.
sleep 2
bv_click_connect "$window"
if ! bv_wait_for "$trace" 'host -> sim  \$0508\*' 0 5; then
  echo "soak: no polling pass reached reader-sim after the connect click" >&2
  tail -20 "$trace" >&2
  exit 1
fi
connected_at="$(sim_now)"
sleep 2
rss_start="$(bv_rss_kb "$pid")"
cpu_start="$(bv_cpu_ticks "$pid")"
t_start="$(date +%s)"
echo "soak: connected; RSS $((rss_start / 1024)) MiB"

boxes=0
box_seen=""
max_trailing=0
next_card=$((t_start + 2 + RANDOM % 5))
next_delay=$((t_start + 3 + RANDOM % 6))
card_in=1
toggles=0
delays=0
end=$((t_start + seconds))
last_report="$t_start"
while (($(date +%s) < end)); do
  sleep 1
  now="$(date +%s)"
  crashed && break
  if ((now >= next_card)); then
    if ((card_in)); then sim out; card_in=0; else sim in; card_in=1; fi
    toggles=$((toggles + 1))
    next_card=$((now + 2 + RANDOM % 5))
  fi
  if ((now >= next_delay)); then
    sim "delay $((5 + RANDOM % 86))"
    delays=$((delays + 1))
    next_delay=$((now + 3 + RANDOM % 6))
  fi
  # A hang: the simulator's clock has moved on more than 2 s past the last
  # frame from Project1.
  if s_now="$(sim_now)"; then
    gap="$(awk -v a="$s_now" -v b="$(last_frame_ms)" 'BEGIN { printf "%.0f", a - b }')"
    ((gap > max_trailing)) && max_trailing="$gap"
    if ((gap > 2000)); then
      crashed || failures+=("hang: no frame from Project1 for ${gap} ms (at ${s_now} ms of the trace)")
      break
    fi
  fi
  # A second top-level window of Project1 is a message box.
  n="$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | wc -l)"
  if ((n > 1)); then
    boxes=$((boxes + 1))
    for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
      [ "$w" = "$window" ] && continue
      box_seen+="$(xdotool getwindowname "$w" 2>/dev/null) at $((now - t_start)) s; "
      # No window manager: click into the box to focus it, then Return.
      xdotool mousemove --window "$w" 10 10 click 1 key Return 2>/dev/null || true
    done
  fi
  if ((now - last_report >= 60)); then
    echo "soak: $((now - t_start)) s, RSS $(($(bv_rss_kb "$pid") / 1024)) MiB," \
      "$(bv_count "$trace" 'host -> sim  \$0508\*') passes"
    last_report="$now"
  fi
done
elapsed=$(($(date +%s) - t_start))

rss_end=""
cpu_end=""
log_lines=""
if bv_alive "$pid"; then
  rss_end="$(bv_rss_kb "$pid")"
  cpu_end="$(bv_cpu_ticks "$pid")"
  # Stop the replies first (the disconnect button), so the log holds still
  # while it is copied; then select all in the log and copy it.
  sim in
  last_sent="$(sim_now)"
  xdotool mousemove --window "$window" $((7 + 164 + 40)) $((14 + 12 + 13)) click 1
  sleep 0.5
  disconnected_at="$(sim_now)"
  xdotool mousemove --window "$window" $((12 + 368 + 172)) $((80 + 128 + 72)) click 1 \
    key ctrl+a ctrl+c
  sleep 0.3
  if "$bv_build/bench/clipboard_text" >"$bv_work/memo1.txt" 2>/dev/null; then
    log_lines="$(grep -c '^bufor:=' "$bv_work/memo1.txt")"
  fi
  crashed || true
fi

# ---- figures from the trace -------------------------------------------------
span_end="${disconnected_at:-999999999}"
sent="$(awk -v a="$connected_at" -v b="$span_end" '$1 <= b && /host -> sim/ {n++} END {print n + 0}' "$trace")"
all_sent="$(bv_count "$trace" 'host -> sim')"
answered="$(bv_count "$trace" 'sim -> host')"
# Replies written before the disconnect click was answered: the ones the
# window could have handled.
answered_connected="$(awk -v b="$span_end" '$1 ~ /^[0-9.]+$/ && $1 <= b && /sim -> host/ {n++} END {print n + 0}' "$trace")"
unanswered="$(bv_count "$trace" 'sim: no card, no reply')"
passes="$(bv_count "$trace" 'host -> sim  \$0508\*')"
# The longest silence between two frames from Project1 while connected.
max_gap="$(awk -v a="$connected_at" -v b="$span_end" '
  /host -> sim/ && $1 >= a && $1 <= b { if (last != "" && $1 - last > m) m = $1 - last; last = $1 }
  END { printf "%.0f", m }' "$trace")"
# Replies the window handled, proven by the polling cycle itself: "$03*"
# goes out only after a "04" reply was handled within the last 100 ms, and
# "$13*" only after a "03" reply.
proved04="$(bv_count "$trace" 'host -> sim  \$03\*')"
proved03="$(bv_count "$trace" 'host -> sim  \$13\*')"
# The longest time the card was in the field and answering without a
# completed pass: the polling cycle stalled although frames kept flowing.
max_stall="$(awk -v b="$span_end" '
  $1 !~ /^[0-9.]+$/ { next }
  $1 > b { exit }
  /sim: card in/ { incard = 1; since = $1 }
  /sim: card out/ { if (incard && $1 - since > m) m = $1 - since; incard = 0 }
  /host -> sim  \$0508\*/ { if (incard && $1 - since > m) m = $1 - since; since = $1 }
  END { if (incard && last - since > m) m = last - since; printf "%.0f", m }
  { last = $1 }' "$trace")"

report="$bv_work/report.txt"
{
  echo
  echo "Soak of the real stack, $elapsed s (asked: $seconds s)"
  echo "  card in/out changes: $toggles; reply delay changes: $delays (5 to 90 ms)"
  echo "  frames sent by Project1:             $all_sent ($sent while connected)"
  echo "  replies sent by reader-sim:          $answered; frames left unanswered (no card): $unanswered"
  echo "  polling passes completed (\$0508*):   $passes"
  echo "  longest gap between frames:          ${max_gap} ms; longest trailing gap seen: ${max_trailing} ms"
  echo "  longest time with the card in and no pass completed: ${max_stall} ms"
  if ((max_stall > 10000)); then
    echo "  WARNING: the polling cycle stalled for over 10 s with the card in the field"
  fi
  echo "  replies proven handled by the cycle: \"04\" $proved04 (each \$03* sent), \"03\" $proved03 (each \$13* sent)"
  if [ -n "$log_lines" ]; then
    echo "  log lines (Memo1, via the clipboard): $log_lines of $answered_connected replies sent while connected"
    echo "    (a reply written in the last tick before the disconnect, or a complete frame"
    echo "    still waiting in the receive buffer behind another, is not logged)"
    echo "  per reply code, sent by reader-sim / logged by the window:"
    sed -n 's/.*sim -> host  \$\(..\).*/\1/p' "$trace" | sort | uniq -c | while read -r n code; do
      logged="$(grep -c "^bufor:=$code" "$bv_work/memo1.txt")"
      printf '    %-4s %7s / %-7s\n' "$code" "$n" "$logged"
    done
  else
    echo "  log lines: not read (the window was gone or the clipboard stayed empty)"
  fi
  if [ -n "$rss_end" ]; then
    lines=$(( ${log_lines:-0} + passes ))
    bound=$((rss_start + slack_mib * 1024 + lines * bytes_per_line / 1024))
    echo "  RSS: start $rss_start KiB, end $rss_end KiB, growth $((rss_end - rss_start)) KiB;" \
      "bound $bound KiB (${slack_mib} MiB + $lines lines x $bytes_per_line B)"
    if ((log_lines > 0)); then
      echo "  growth per log line: $(awk -v g="$((rss_end - rss_start))" -v n="$lines" 'BEGIN { printf "%.0f", g * 1024 / n }') B"
    fi
    ((rss_end > bound)) && failures+=("growth: RSS $rss_end KiB is over the bound $bound KiB")
    echo "  CPU time used while connected: $(awk -v t="$((cpu_end - cpu_start))" -v hz="$bv_clk_tck" -v s="$elapsed" \
      'BEGIN { printf "%.2f s, %.2f %% of one core", t / hz, t / hz / s * 100 }')"
  fi
  if ((boxes > 0)); then echo "  message boxes seen: $boxes: $box_seen"; else echo "  message boxes seen: none"; fi
  if ((${#failures[@]} == 0)); then
    echo "RESULT: passed"
  else
    for f in "${failures[@]}"; do echo "RESULT: FAILED: $f"; done
  fi
} | tee "$report"

mkdir -p "$out"
cp "$trace" "$out/reader-sim.trace"
cp "$report" "$out/report.txt"
[ -f "$bv_work/memo1.txt" ] && cp "$bv_work/memo1.txt" "$out/memo1.txt"

status=0
for f in "${failures[@]}"; do
  case "$f" in
    crash:*) status=2 ;;
    hang:*) ((status == 0)) && status=3 ;;
    growth:*) ((status == 0)) && status=4 ;;
  esac
done
exit "$status"
