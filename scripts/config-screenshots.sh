#!/usr/bin/env bash
# config-screenshots.sh <x86-64 build folder> - pictures of the first-run page and of the
# configuration sheet's three pages (About, Setup, Readme) on the private Wine display, written
# to <build>/ui-screenshots (build artefacts, not kept in git) to be looked at: nothing cut off,
# the pictures centred in their frames. The configuration test program opens each page and
# waits until its picture is taken (it leaves <name>.ready and goes on when it is gone).
set -euo pipefail
BUILD=$(cd "$1" && pwd)
source "$(dirname "$0")/wine-env.sh"

PROGRAM=$BUILD/tests/win32/configuration/configuration_tests.exe
[ -f "$PROGRAM" ] || { echo "config-screenshots: $PROGRAM was not built" >&2; exit 1; }
OUT=$BUILD/ui-screenshots
mkdir -p "$OUT"
rm -f "$OUT"/*.ready

HALVORA_SCREENSHOT_DIR=$("$WINE_DIR/winepath" -w "$OUT" 2>/dev/null || echo "Z:${OUT//\//\\}") \
  GTEST_FILTER='Screenshots.*' timeout 180 "${WINE[@]}" "$PROGRAM" \
  >"$LOGS/config-screenshots.log" 2>&1 </dev/null &
program=$!

taken=0
for _ in $(seq 1200); do
  for ready in "$OUT"/*.ready; do
    [ -e "$ready" ] || continue
    name=$(basename "$ready" .ready)
    sleep 0.5  # let the page finish painting
    import -display "$DISPLAY" -window root "$OUT/$name-screen.png"
    # The dialogs are centred on an even desktop: trim the desktop away, keeping a margin.
    convert "$OUT/$name-screen.png" -fuzz 2% -trim +repage -bordercolor white -border 8 \
      "$OUT/$name.png"
    rm -f "$ready"
    taken=$((taken + 1))
    echo "config-screenshots: $OUT/$name.png"
  done
  kill -0 "$program" 2>/dev/null || break
  sleep 0.1
done
wait "$program" || { echo "config-screenshots: the program failed; see $LOGS/config-screenshots.log" >&2; exit 1; }
[ "$taken" -eq 4 ] || { echo "config-screenshots: $taken of 4 pictures taken" >&2; exit 1; }
