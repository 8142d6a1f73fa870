#!/usr/bin/env bash
# ui-screenshots.sh <x86-64 build folder> - pictures of the plug-in's control window as the
# Win32 stand-in of the player opens it on the private Wine display: the first run (no stored
# settings) and the speaker angle stored as 10, 90 and 120 degrees. Each picture is the whole
# screen and a cut-out of the window around its centre, written to <build>/ui-screenshots
# (build artefacts, not kept in git), to be looked at: the layout must read well, with nothing
# cut off or overlapping.
set -euo pipefail
BUILD=$(cd "$1" && pwd)
source "$(dirname "$0")/wine-env.sh"

PLAYER=$BUILD/host/win32/qorb_player.exe
[ -f "$PLAYER" ] || { echo "ui-screenshots: $PLAYER was not built" >&2; exit 1; }
OUT=$BUILD/ui-screenshots
mkdir -p "$OUT"
KEY='HKCU\Software\Orvane\Halvora'

reg() { timeout 60 "${WINE[@]}" reg "$@" >>"$LOGS/ui-screenshots.log" 2>&1 </dev/null || true; }

# shoot <name>: starts the stand-in, waits for its windows, takes the screen, closes it.
shoot() {
  timeout 120 "${WINE[@]}" "$PLAYER" --stay >>"$LOGS/ui-screenshots.log" 2>&1 </dev/null &
  local player=$!
  sleep "${SETTLE_SECONDS:-6}"
  import -display "$DISPLAY" -window root "$OUT/$1-screen.png"
  # The window is centred on the 1024 x 768 screen on a first run; a cut-out of the middle.
  convert "$OUT/$1-screen.png" -gravity center -crop 560x320+0+0 +repage "$OUT/$1.png"
  kill "$player" 2>/dev/null || true
  wait "$player" 2>/dev/null || true
  echo "ui-screenshots: $OUT/$1.png"
}

# The defaults of a first run, in a key that exists (an empty one), so that the first-run page
# (pictured by config-screenshots.sh) does not come first.
reg delete "$KEY" /f
reg add "$KEY" /f
shoot first-run
for angle in 10 90 120; do
  # The stored angle, and the window where a first run centred it (no placement recorded).
  reg delete "$KEY" /f
  reg add "$KEY" /v SpeakerAngle /t REG_DWORD /d "$angle" /f
  shoot "angle-$angle"
done
reg delete "$KEY" /f
