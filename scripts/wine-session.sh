#!/usr/bin/env bash
# wine-session.sh - a Wine session for the 64-bit Windows build: a private prefix inside the
# build folder (booted once, reused by later sessions), an Xvfb display of its own, and the logs
# in <build>/wine-logs.
#
#   wine-session.sh start <build>        starts the display and the prefix's wineserver, boots the
#                                        prefix when it is new; writes <build>/wine-session.env
#   wine-session.sh run <build> PROGRAM [ARGS...]
#                                        runs a Windows program in that session (the emulator of
#                                        the build's tests)
#   wine-session.sh stop <build>         ends every Wine process of the prefix, then the display
#   wine-session.sh serve <build>        starts the prefix's wineserver and services alone
#   wine-session.sh unserve <build>      ends the prefix's wineserver and its programs alone
#
# WINE_SESSION_PREFIX names another prefix than <build>/wineprefix for run, serve and unserve
# (the installer's tests run in a copy of their own, scripts/installer-prefix.sh).
#
# The build's tests start and stop the session as a CTest fixture (wine_session); the picture
# scripts hold one for as long as they run (scripts/wine-env.sh).
set -euo pipefail
command=${1:-}
BUILD=$(cd "${2:?usage: wine-session.sh start|run|stop <build> ...}" && pwd)
shift 2

WINE_DIR=${WINE_DIR:-/usr/lib/wine}
WINE64=$WINE_DIR/wine64
WINESERVER=$WINE_DIR/wineserver
[ -x "$WINE64" ] || WINE64=$(command -v wine64 || true)
[ -x "$WINESERVER" ] || WINESERVER=$(command -v wineserver || true)
if [ -z "$WINE64" ] || [ -z "$WINESERVER" ]; then
  echo "wine: wine64 is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi

# Every Wine program runs with the kernel's address randomisation off (programs a Wine program
# starts inherit that). Debian's Wine has no preloader, the small loader that reserves the
# addresses Windows expects before anything else is mapped, and the kernel places a new
# process's heap anywhere within 1 GiB above the Wine loader (0x7d000000). Now and then the heap
# lands on the page every Windows process maps at 0x7ffe0000; that process dies while it starts
# ("failed to map the shared user data" in Wine's log) and CreateProcess fails with
# ERROR_INTERNAL_ERROR, about one start in a thousand. Without randomisation the heap starts
# right after the loader, far below that page. Where the kernel refuses, programs run as they are.
FIXED_LAYOUT=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  FIXED_LAYOUT=(setarch "$(uname -m)" -R)
fi
WINE=("${FIXED_LAYOUT[@]}" "$WINE64")

LOGS=$BUILD/wine-logs
SESSION=$BUILD/wine-session.env
export WINEPREFIX=${WINE_SESSION_PREFIX:-$BUILD/wineprefix}
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installer prompts
unset WAYLAND_DISPLAY

stop() {
  if [ -d "$WINEPREFIX" ]; then
    timeout 30 "$WINESERVER" -k >/dev/null 2>&1 || true
    timeout 30 "$WINESERVER" -w >/dev/null 2>&1 || true
  fi
  if [ -f "$SESSION" ]; then
    local pid
    pid=$(sed -n 's/^XVFB_PID=//p' "$SESSION")
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
    rm -f "$SESSION"
  fi
}

start() {
  mkdir -p "$LOGS"
  stop  # a session left over by an interrupted run
  # ---- a display of our own ---------------------------------------------------------------
  local n pid=""
  for n in $(seq 90 140); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    setsid Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >"$LOGS/xvfb.log" 2>&1 </dev/null &
    pid=$!
    for _ in $(seq 50); do
      [ -e "/tmp/.X11-unix/X$n" ] && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null && [ -e "/tmp/.X11-unix/X$n" ]; then
      export DISPLAY=":$n"
      break
    fi
    pid=""
  done
  if [ -z "$pid" ]; then
    echo "wine: could not start Xvfb (see $LOGS/xvfb.log)" >&2
    exit 1
  fi
  printf 'DISPLAY=%s\nXVFB_PID=%s\n' "$DISPLAY" "$pid" >"$SESSION"
  echo "wine: display $DISPLAY"

  # ---- the prefix ---------------------------------------------------------------------------
  local begin fresh=0
  begin=$(date +%s.%N)
  if [ ! -f "$WINEPREFIX/.halvora-booted" ]; then
    rm -rf "$WINEPREFIX"  # a prefix whose first boot did not finish
    mkdir -p "$WINEPREFIX"
    fresh=1
  fi
  "$WINESERVER" -p >"$LOGS/wineserver.log" 2>&1 </dev/null || true
  if [ $fresh -eq 1 ]; then
    timeout 300 "${WINE[@]}" wineboot --init >"$LOGS/wineboot.log" 2>&1 </dev/null
    # Windows on a desktop that Wine draws itself, with title bars and frames as on Windows
    # (Xvfb has no window manager), at the display's size.
    timeout 60 "${WINE[@]}" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f \
      >>"$LOGS/wineboot.log" 2>&1 </dev/null
    timeout 60 "${WINE[@]}" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default \
      /d 1024x768 /f >>"$LOGS/wineboot.log" 2>&1 </dev/null
    touch "$WINEPREFIX/.halvora-booted"
    # The desktop of this first session was made before the setting: start a new session.
    timeout 30 "$WINESERVER" -k >/dev/null 2>&1 || true
    timeout 60 "$WINESERVER" -w >/dev/null 2>&1 || true
    "$WINESERVER" -p >>"$LOGS/wineserver.log" 2>&1 </dev/null || true
  fi
  # Windows draws the buttons of window frames (the close box, scroll-bar arrows, the check
  # marks of menus) as glyphs of its Marlett font, from its Fonts folder. Debian's Wine keeps its
  # own Marlett in its font package (fonts-wine), where this Wine does not look for it, and then
  # draws those glyphs as plain letters (an "r" for the close box): the font goes into the
  # prefix's Fonts folder, where Windows has it, so that the pictures show what Windows shows.
  local fonts=$WINEPREFIX/drive_c/windows/Fonts
  if [ -f /usr/share/wine/fonts/marlett.ttf ] && [ ! -f "$fonts/marlett.ttf" ]; then
    mkdir -p "$fonts"
    cp /usr/share/wine/fonts/marlett.ttf "$fonts/"
  fi
  # The first program of a session starts the prefix's services; let that happen here, outside
  # any test runner, so that no service inherits a runner's output pipes.
  timeout 120 "${WINE[@]}" cmd /c exit >>"$LOGS/wineboot.log" 2>&1 </dev/null || true
  local end
  end=$(date +%s.%N)
  echo "wine: Wine prefix ready in $(awk "BEGIN { printf \"%.1f\", $end - $begin }") s"
}

case $command in
  start) start ;;
  stop) stop ;;
  serve)
    mkdir -p "$LOGS"
    # The server and services start outside any program under test, with their output in a
    # file, so that none of them keeps a caller's pipes open.
    "$WINESERVER" -p >>"$LOGS/wineserver.log" 2>&1 </dev/null || true
    DISPLAY=$(sed -n 's/^DISPLAY=//p' "$SESSION" 2>/dev/null || true)
    export DISPLAY
    timeout 120 "${WINE[@]}" cmd /c exit >>"$LOGS/wineboot.log" 2>&1 </dev/null || true
    ;;
  unserve)
    timeout 30 "$WINESERVER" -k >/dev/null 2>&1 || true
    timeout 30 "$WINESERVER" -w >/dev/null 2>&1 || true
    ;;
  run)
    if [ ! -f "$SESSION" ]; then
      echo "wine: no session in $BUILD (wine-session.sh start $BUILD)" >&2
      exit 1
    fi
    DISPLAY=$(sed -n 's/^DISPLAY=//p' "$SESSION")
    export DISPLAY
    exec "${WINE[@]}" "$@"
    ;;
  *)
    echo "usage: wine-session.sh start|run|stop <build> [PROGRAM ARGS...]" >&2
    exit 2
    ;;
esac
