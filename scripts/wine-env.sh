#!/usr/bin/env bash
# wine-env.sh - sourced by the scripts that run the 64-bit Windows build under Wine
# (wine-tests.sh, standin-screenshot.sh) after they set BUILD to the x86-64 build folder.
#
# Everything lives inside the build folder: a private WINEPREFIX (booted once, reused by later
# runs), an Xvfb display of its own (message boxes and windows need one), and the logs in
# $BUILD/wine-logs. Before anything else it starts the prefix's wineserver with its output going
# to a file, so no Wine process keeps a caller's pipes open; on exit - also after a failure or an
# interruption - it ends that wineserver and the display. WINE_BOOT_SECONDS says how long the
# prefix took to get ready.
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
WINE=("${FIXED_LAYOUT[@]}" "$WINE64")  # how the scripts start a Wine program

LOGS=$BUILD/wine-logs
mkdir -p "$LOGS"
export WINEPREFIX=$BUILD/wineprefix
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installer prompts
unset WAYLAND_DISPLAY

xvfb_pid=""
cleanup() {
  local status=$?
  # The prefix's wineserver (and with it every Wine process of the prefix), then the display.
  if [ -d "$WINEPREFIX" ]; then
    timeout 30 "$WINESERVER" -k >/dev/null 2>&1 || true
    timeout 30 "$WINESERVER" -w >/dev/null 2>&1 || true
  fi
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# ---- a display of our own -------------------------------------------------------------------
for n in $(seq 90 140); do
  [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
  Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >"$LOGS/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 50); do
    [ -e "/tmp/.X11-unix/X$n" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$xvfb_pid" 2>/dev/null && [ -e "/tmp/.X11-unix/X$n" ]; then
    export DISPLAY=":$n"
    break
  fi
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=""
done
if [ -z "$xvfb_pid" ]; then
  echo "wine: could not start Xvfb (see $LOGS/xvfb.log)" >&2
  exit 1
fi
echo "wine: display $DISPLAY"

# ---- the prefix -----------------------------------------------------------------------------
start=$(date +%s.%N)
fresh=0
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
  timeout 60 "${WINE[@]}" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f \
    >>"$LOGS/wineboot.log" 2>&1 </dev/null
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
FONTS=$WINEPREFIX/drive_c/windows/Fonts
if [ -f /usr/share/wine/fonts/marlett.ttf ] && [ ! -f "$FONTS/marlett.ttf" ]; then
  mkdir -p "$FONTS"
  cp /usr/share/wine/fonts/marlett.ttf "$FONTS/"
fi
# The first program of a session starts the prefix's services; let that happen here, outside
# any test runner, so that no service inherits a runner's output pipes.
timeout 120 "${WINE[@]}" cmd /c exit >>"$LOGS/wineboot.log" 2>&1 </dev/null || true
end=$(date +%s.%N)
WINE_BOOT_SECONDS=$(awk "BEGIN { printf \"%.1f\", $end - $start }")
echo "wine: Wine prefix ready in ${WINE_BOOT_SECONDS} s"

