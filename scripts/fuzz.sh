#!/usr/bin/env bash
# Runs the libFuzzer targets of fuzz/ for a while each: `scripts/fuzz.sh [SECONDS] [TARGET...]`
# (default 600 seconds, every target). Builds them first in build/fuzz (clang, ASan + UBSan).
# Each target starts from its seed corpus and its regression inputs and keeps what it learns
# in build/fuzz/corpus/<target>; a failing input is written to build/fuzz/findings/<target>/
# and the script ends non-zero. Copy such an input to fuzz/regressions/<target>/ once it is
# fixed, so that CTest runs it from then on.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
SECONDS_EACH=${1:-600}
shift || true
TARGETS=("$@")
[ ${#TARGETS[@]} -gt 0 ] || TARGETS=(profile psl hrtf settings audio_input)
BUILD=build/fuzz

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"${JOBS:-2}" >/dev/null

export LSAN_OPTIONS=suppressions=$ROOT/fuzz/lsan.supp:print_suppressions=0
status=0
for t in "${TARGETS[@]}"; do
  work=$BUILD/corpus/$t
  findings=$BUILD/findings/$t
  mkdir -p "$work" "$findings"
  seeds=fuzz/corpus/$t
  [ -d "$seeds" ] || seeds=$BUILD/fuzz/seeds/$t
  inputs=("$work" "$seeds")
  [ -d "fuzz/regressions/$t" ] && inputs+=("fuzz/regressions/$t")
  log=$BUILD/findings/$t.log
  export TMPDIR=${TMPDIR:-$( [ -d /dev/shm ] && echo /dev/shm || echo /tmp )}
  # Quiet the targets' own messages (malformed lines, loader reports): only findings matter.
  if "$BUILD/fuzz/${t}_fuzz" -max_total_time="$SECONDS_EACH" -max_len=262144 -timeout=20 \
      -rss_limit_mb=2048 -close_fd_mask=1 -artifact_prefix="$findings/" -print_final_stats=1 \
      "${inputs[@]}" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz $t: ${runs:-?} runs in ${SECONDS_EACH}s, nothing found"
  else
    echo "fuzz $t: FAILED, see $log and $findings/" >&2
    tail -n 40 "$log" >&2
    status=1
  fi
done
exit $status
