#!/usr/bin/env bash
# wine-tests.sh <x86-64 build folder> [ctest arguments] - runs the tests of the 64-bit Windows
# build under Wine (all of them, or those the extra ctest arguments choose, e.g. -R win32), in
# the private prefix and display of scripts/wine-env.sh. Prints the prefix's start-up time, the
# number of test cases run and the time the tests took.
set -euo pipefail
BUILD=$(cd "$1" && pwd)
shift
source "$(dirname "$0")/wine-env.sh"

# ---- the tests ------------------------------------------------------------------------------
start=$(date +%s.%N)
set +e
timeout 1800 "${FIXED_LAYOUT[@]}" ctest --test-dir "$BUILD" --verbose --timeout 600 "$@" \
  >"$LOGS/ctest.log" 2>&1 </dev/null
status=$?
set -e
end=$(date +%s.%N)
grep -E 'Test +#|tests passed|\[  FAILED  \]|: Failure$' "$LOGS/ctest.log" || true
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
