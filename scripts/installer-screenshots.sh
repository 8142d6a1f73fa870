#!/usr/bin/env bash
# installer-screenshots.sh <x86-64 build folder> - pictures of the installer Halvora.exe under
# Wine: its licence page, its installation page (with the player found and without) and each of
# its message boxes, written as PNG files into <build folder>/installer-screenshots. The
# installer's tests walk through the pages against a fake installation of the player in a Wine
# prefix of their own (scripts/installer-prefix.sh) and ask for each picture; this script takes
# it from the private display with ImageMagick, cut to the window.
set -euo pipefail
BUILD=$(cd "$1" && pwd)
source "$(dirname "$0")/wine-env.sh"

TESTS=$BUILD/tests/installer/installer_tests.exe
[ -f "$TESTS" ] || { echo "installer-screenshots: $TESTS was not built" >&2; exit 1; }
OUT=$BUILD/installer-screenshots
rm -rf "$OUT"
mkdir -p "$OUT"

HALVORA_INSTALLER_SCREENSHOTS=$OUT timeout 600 "${FIXED_LAYOUT[@]}" \
  bash "$(dirname "$0")/installer-prefix.sh" \
  "$BUILD" "$WINE64" "$TESTS" --gtest_filter='*PicturesOfEveryPageAndBox*' \
  >"$LOGS/installer-screenshots.log" 2>&1 </dev/null &
walk=$!
# Each request names a window's rectangle (left top width height); the picture takes it with a
# margin of 8 pixels, so that a box's shadowless frame stays visible against the desktop.
while kill -0 "$walk" 2>/dev/null; do
  for request in "$OUT"/*.request; do
    [ -e "$request" ] || continue
    name=$(basename "$request" .request)
    read -r x y w h < <(tr -d '\r' <"$request") || continue
    geometry="$((w + 16))x$((h + 16))+$((x > 8 ? x - 8 : 0))+$((y > 8 ? y - 8 : 0))"
    import -display "$DISPLAY" -window root -crop "$geometry" +repage "$OUT/$name.tmp.png"
    mv "$OUT/$name.tmp.png" "$OUT/$name.png"
    rm -f "$request"
    echo "installer-screenshots: $OUT/$name.png"
  done
  sleep 0.2
done
set +e
wait "$walk"
status=$?
set -e
grep -E '^\[ +(OK|FAILED|SKIPPED) +\]' "$LOGS/installer-screenshots.log" || true
[ $status -eq 0 ] || { echo "installer-screenshots: the walk failed (see $LOGS/installer-screenshots.log)" >&2; exit $status; }
