#!/usr/bin/env bash
# wine-env.sh - sourced by the scripts that run the 64-bit Windows build under Wine outside its
# tests (the picture scripts), after they set BUILD to the x86-64 build folder. It holds a Wine
# session (scripts/wine-session.sh) for as long as the sourcing script runs, and ends it on exit,
# also after a failure or an interruption. Offers WINE (how to start a Windows program in the
# session), LOGS (the build's Wine logs), WINEPREFIX and DISPLAY.
WINE_SESSION=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/wine-session.sh
bash "$WINE_SESSION" start "$BUILD"
LOGS=$BUILD/wine-logs
export WINEPREFIX=$BUILD/wineprefix
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
DISPLAY=$(sed -n 's/^DISPLAY=//p' "$BUILD/wine-session.env")
export DISPLAY
unset WAYLAND_DISPLAY
WINE=(bash "$WINE_SESSION" run "$BUILD")

cleanup() {
  local status=$?
  bash "$WINE_SESSION" stop "$BUILD"
  exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM
