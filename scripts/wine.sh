# Shell helpers for the Windows build under Wine, shared by windows.sh (the
# tests), run.sh --windows and the Windows bench. Sourced, not run:
#   source "$(dirname "${BASH_SOURCE[0]}")/wine.sh"
#   trap bw_cleanup EXIT
#
# Everything lives in build-win/wine/: the Wine prefix, made once and used
# only by this build, and the ports folder its COM1 … COM9 lead to (the
# registry's HKLM\Software\Wine\Ports maps COMn to ports/COMn; reader-sim
# links its pseudo-terminal there, as on Linux). Nothing reaches the
# network: Wine's Mono and Gecko downloads are switched off.

bw_repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bw_build_win="${BV_BUILD_WIN:-$bw_repo/build-win}"
bw_wine="$bw_build_win/wine"
bw_ports="$bw_wine/ports"
bw_pids=()
bw_server=""

export WINEPREFIX="$bw_wine/prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

bw_log() { printf '%s\n' "$*" >&2; }

# The prefix, made once: wineboot, then the COM ports. A prefix that is there
# but unfinished (an interrupted first run) is made again.
bw_prefix() {
  mkdir -p "$bw_ports"
  [ -f "$bw_wine/prefix.ready" ] && return 0
  rm -rf "$WINEPREFIX"
  bw_log "wine: making the prefix (once)"
  wineboot -i >"$bw_wine/wineboot.log" 2>&1
  local n
  for n in 1 2 3 4 5 6 7 8 9; do
    wine reg add 'HKLM\Software\Wine\Ports' /v "COM$n" /d "$bw_ports/COM$n" /f \
      >>"$bw_wine/wineboot.log" 2>&1
  done
  wineserver -w
  touch "$bw_wine/prefix.ready"
}

# A wine server kept for the whole run, so that each program starts quickly
# and the ports mapping is read once, after the prefix is ready. Its output
# goes to a log: it prints its state when the terminal hangs up. Needs the
# display (bw_start_display) first.
bw_start_server() {
  wineserver -f -p >"$bw_wine/wineserver.log" 2>&1 &
  bw_server=$!
  # Wine's long-lived helpers (services, the desktop) start with the first
  # program and keep its output open: a first program of our own gives them
  # a log, not a test's pipe that would then never close.
  wine cmd /c exit 0 >"$bw_wine/helpers.log" 2>&1
}

# A virtual display on a free number with the stand-in window manager (Wine
# stalls about two seconds per closed window without one). Sets DISPLAY.
bw_start_display() {
  local wm="$bw_repo/build/tests/stand-in-wm"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$bw_wine/display" \
    2>"$bw_wine/xvfb.log" &
  bw_pids+=($!)
  local i
  for i in $(seq 1 100); do
    [ -s "$bw_wine/display" ] && break
    sleep 0.1
  done
  [ -s "$bw_wine/display" ] || { bw_log "wine: Xvfb did not start"; cat "$bw_wine/xvfb.log" >&2; return 1; }
  export DISPLAY=":$(tr -d '[:space:]' <"$bw_wine/display")"
  "$wm" >"$bw_wine/wm.log" 2>&1 &
  bw_pids+=($!)
  for i in $(seq 1 50); do
    grep -q ready "$bw_wine/wm.log" 2>/dev/null && return 0
    sleep 0.1
  done
  bw_log "wine: the stand-in window manager did not start"
  cat "$bw_wine/wm.log" >&2
  return 1
}

bw_track() { bw_pids+=("$1"); }

# Stops what was started here, newest first, and the prefix's wine server
# with every Windows program still running in it.
bw_cleanup() {
  local i
  wineserver -k 2>/dev/null || true
  for ((i = ${#bw_pids[@]} - 1; i >= 0; i--)); do
    kill "${bw_pids[$i]}" 2>/dev/null || true
  done
  [ -n "$bw_server" ] && kill "$bw_server" 2>/dev/null || true
  wait 2>/dev/null || true
  bw_pids=()
}
