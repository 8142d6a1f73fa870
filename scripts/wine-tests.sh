#!/usr/bin/env bash
# wine-tests.sh <x86-64 build folder> [ctest arguments] - runs the tests of the 64-bit Windows
# build under Wine (all of them, or those the extra ctest arguments choose, e.g. -R win32).
#
# Everything lives inside the build folder: a private WINEPREFIX (booted once, reused by later
# runs), an Xvfb display of its own (message boxes and windows need one), and the logs. The
# script starts its own wineserver before anything else, with its output going to a file, so no
# Wine process keeps the test runner's pipes open; at the end - also after a failure or an
# interruption - it ends that wineserver and the display.
#
# Times: WINE_BOOT_SECONDS (first boot of the prefix) and the whole step are printed.
set -euo pipefail

BUILD=$(cd "$1" && pwd)
shift
WINE_DIR=${WINE_DIR:-/usr/lib/wine}
WINE64=$WINE_DIR/wine64
WINESERVER=$WINE_DIR/wineserver
[ -x "$WINE64" ] || WINE64=$(command -v wine64 || true)
[ -x "$WINESERVER" ] || WINESERVER=$(command -v wineserver || true)
if [ -z "$WINE64" ] || [ -z "$WINESERVER" ]; then
  echo "wine-tests: wine64 is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi

LOGS=$BUILD/wine-logs
mkdir -p "$LOGS"
export WINEPREFIX=$BUILD/wineprefix
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installer prompts
# No stray windows on the real display, no audio devices.
unset WAYLAND_DISPLAY
export WINE_NO_AUDIO=1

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
  echo "wine-tests: could not start Xvfb (see $LOGS/xvfb.log)" >&2
  exit 1
fi
echo "wine-tests: display $DISPLAY"

# ---- the prefix -----------------------------------------------------------------------------
"$WINESERVER" -p >"$LOGS/wineserver.log" 2>&1 </dev/null || true
start=$(date +%s.%N)
if [ ! -f "$WINEPREFIX/system.reg" ] || [ ! -f "$WINEPREFIX/.halvora-booted" ]; then
  timeout 300 "$WINE64" wineboot --init >"$LOGS/wineboot.log" 2>&1 </dev/null
  touch "$WINEPREFIX/.halvora-booted"
else
  timeout 120 "$WINE64" wineboot >"$LOGS/wineboot.log" 2>&1 </dev/null
fi
# A first window of the prefix starts its desktop process; let it start here, outside the test
# runner, so it does not inherit the runner's output pipes.
timeout 60 "$WINE64" cmd /c exit >>"$LOGS/wineboot.log" 2>&1 </dev/null || true
end=$(date +%s.%N)
WINE_BOOT_SECONDS=$(awk "BEGIN { printf \"%.1f\", $end - $start }")
echo "wine-tests: Wine prefix ready in ${WINE_BOOT_SECONDS} s"

# ---- the tests ------------------------------------------------------------------------------
start=$(date +%s.%N)
set +e
timeout 1800 ctest --test-dir "$BUILD" --verbose --timeout 600 "$@" >"$LOGS/ctest.log" 2>&1 \
  </dev/null
status=$?
set -e
end=$(date +%s.%N)
grep -E 'Test +#|tests passed|FAILED|Failure' "$LOGS/ctest.log" || true
# The log holds every program's output: count the cases GoogleTest says it ran.
ran=$(grep -o '\[==========\] [0-9]* tests\? from [0-9]* test suites\? ran' "$LOGS/ctest.log" || true)
cases=$(awk '{ s += $2 } END { print s + 0 }' <<<"$ran")
programs=$(grep -c . <<<"$ran" || true)
printf 'wine-tests: %s test cases in %s programs under Wine in %s s\n' "$cases" "$programs" \
  "$(awk "BEGIN { printf \"%.1f\", $end - $start }")"
if [ $status -ne 0 ]; then
  echo "wine-tests: failed (exit $status); logs in $LOGS" >&2
  exit $status
fi
