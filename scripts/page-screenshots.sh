#!/usr/bin/env bash
# page-screenshots.sh <x86-64 build folder> - pictures of the effect pack's property page of
# every effect and of its About box, taken on the private Wine display (scripts/wine-env.sh) with
# the page viewer host/win32/tuvo_pages.exe, trimmed to the window and written into
# <build>/page-screenshots as effect-<id>.png and about.png.
set -euo pipefail
BUILD=$(cd "$1" && pwd)
source "$(dirname "$0")/wine-env.sh"

VIEWER=$BUILD/host/win32/tuvo_pages.exe
[ -f "$VIEWER" ] || { echo "page-screenshots: $VIEWER was not built" >&2; exit 1; }
OUT=$BUILD/page-screenshots
mkdir -p "$OUT"

# shoot <picture name> <viewer arguments...>: the viewer closes itself after a while; the picture
# is taken once its window is up, then cut down to what differs from the empty desktop.
shoot() {
  local name=$1
  shift
  timeout 60 "${WINE[@]}" "$VIEWER" --seconds "${VIEW_SECONDS:-10}" "$@" \
    >>"$LOGS/pages.log" 2>&1 </dev/null &
  local viewer=$!
  sleep "${SETTLE_SECONDS:-7}"
  import -display "$DISPLAY" -window root "$OUT/$name-screen.png"
  wait "$viewer" || { echo "page-screenshots: the viewer failed for $name" >&2; exit 1; }
  convert "$OUT/$name-screen.png" -trim +repage "$OUT/$name.png"
  rm -f "$OUT/$name-screen.png"
  echo "page-screenshots: $OUT/$name.png ($(identify -format '%wx%h' "$OUT/$name.png"))"
}

for id in 32100 32101 32020 32021 32022 32023 32024 32025 32026 32027 32028; do
  shoot "effect-$id" --effect "$id"
done
shoot about --about
