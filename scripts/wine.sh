# Shell helpers for the Windows build under Wine, on top of scripts/lib.sh,
# shared by windows.sh (the tests and --run) and bench/windows.sh. Sourced,
# not run:
#   source "$(dirname "${BASH_SOURCE[0]}")/wine.sh"
#   trap bw_cleanup EXIT; trap 'exit 130' INT; trap 'exit 143' TERM
#
# Everything of Wine's lives in build-win/wine/: the prefix, made once and
# used only by this build, and the ports folder its COM1 … COM9 lead to (the
# registry's HKLM\Software\Wine\Ports maps COMn to ports/COMn; a test or
# reader-sim puts a link to its pseudo-terminal there). Nothing reaches the
# network: Wine's Mono and Gecko downloads are switched off.

[ -n "${bv_repo:-}" ] || source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
bw_build_win="${BV_BUILD_WIN:-$bv_repo/build-win}"
bw_wine="$bw_build_win/wine"
bw_ports="$bw_wine/ports"

export WINEPREFIX="$bw_wine/prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

# The prefix, made once: wineboot, then the COM ports. A prefix that is there
# but unfinished (an interrupted first run) is made again.
bw_prefix() {
  mkdir -p "$bw_ports"
  [ -f "$bw_wine/prefix.ready" ] && return 0
  rm -rf "$WINEPREFIX"
  bv_log "wine: making the prefix (once)"
  wineboot -i >"$bw_wine/wineboot.log" 2>&1
  local n
  for n in 1 2 3 4 5 6 7 8 9; do
    wine reg add 'HKLM\Software\Wine\Ports' /v "COM$n" /d "$bw_ports/COM$n" /f \
      >>"$bw_wine/wineboot.log" 2>&1
  done
  wineserver -w
  touch "$bw_wine/prefix.ready"
}

# A virtual display (scripts/lib.sh) with the stand-in window manager: Wine
# stalls about two seconds per closed window without one. Sets DISPLAY.
bw_start_display() {
  bv_start_xvfb || return 1
  "$bv_repo/build/tests/stand-in-wm" >"$bw_wine/wm.log" 2>&1 &
  bv_track $!
  local i
  for i in $(seq 1 50); do
    grep -q ready "$bw_wine/wm.log" 2>/dev/null && return 0
    sleep 0.1
  done
  bv_log "wine: the stand-in window manager did not start: $(cat "$bw_wine/wm.log")"
  return 1
}

# A wine server kept for the whole run, so that each program starts quickly
# and the ports mapping is read once, after the prefix is ready. Its output
# goes to a log: it prints its state when its terminal hangs up. Wine's
# long-lived helpers (services, the desktop) start with the first program
# and keep its output open, so a first program of ours gives them a log
# rather than a test's pipe that would then never close. Needs the display.
bw_start_server() {
  wineserver -f -p >"$bw_wine/wineserver.log" 2>&1 &
  bv_track $!
  wine cmd /c exit 0 >"$bw_wine/helpers.log" 2>&1
}

# The prefix's Windows programs and wine server, then what lib.sh started.
bw_cleanup() {
  wineserver -k 2>/dev/null || true
  bv_cleanup
}
