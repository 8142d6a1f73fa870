#!/usr/bin/env bash
# wine-tests.sh <x86-64 build folder> [ctest arguments] - runs the tests of the 64-bit Windows
# build under Wine (all of them, or those the extra ctest arguments choose, e.g. -R win32). The
# tests start their Wine session themselves (the wine_session fixture); this runs them with the
# build's settings of output and time, and prints how many test cases ran.
set -euo pipefail
BUILD=$(cd "$1" && pwd)
shift
LOGS=$BUILD/wine-logs
mkdir -p "$LOGS"
start=$(date +%s.%N)
set +e
timeout 1800 ctest --test-dir "$BUILD" --verbose --timeout 600 "$@" >"$LOGS/ctest.log" 2>&1 \
  </dev/null
status=$?
set -e
end=$(date +%s.%N)
grep -E 'Test +#|tests passed|\[  FAILED  \]|: Failure$' "$LOGS/ctest.log" || true
ran=$(grep -o '\[==========\] [0-9]* tests\? from [0-9]* test suites\? ran' "$LOGS/ctest.log" || true)
cases=$(awk '{ s += $2 } END { print s + 0 }' <<<"$ran")
programs=$(grep -c . <<<"$ran" || true)
printf 'wine-tests: %s test cases in %s programs under Wine in %s s\n' "$cases" "$programs" \
  "$(awk "BEGIN { printf \"%.1f\", $end - $start }")"
if [ $status -ne 0 ]; then
  echo "wine-tests: failed (exit $status); logs in $LOGS" >&2
  exit $status
fi
