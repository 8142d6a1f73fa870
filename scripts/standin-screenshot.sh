#!/usr/bin/env bash
# standin-screenshot.sh <x86-64 build folder> <picture.png> [stand-in arguments] - starts the
# Win32 stand-in of the player (with the plug-in) on the private Wine display, takes a picture
# of the whole screen with ImageMagick once its window is up, and closes it again.
set -euo pipefail
BUILD=$(cd "$1" && pwd)
PICTURE=$(realpath -m "$2")
shift 2
source "$(dirname "$0")/wine-env.sh"

PLAYER=$BUILD/host/win32/qorb_player.exe
[ -f "$PLAYER" ] || { echo "standin-screenshot: $PLAYER was not built" >&2; exit 1; }
timeout 120 "${WINE[@]}" "$PLAYER" --stay "$@" >"$LOGS/standin.log" 2>&1 </dev/null &
player=$!
sleep "${SETTLE_SECONDS:-6}"
import -display "$DISPLAY" -window root "$PICTURE"
echo "standin-screenshot: $PICTURE"
kill "$player" 2>/dev/null || true
wait "$player" 2>/dev/null || true
