#!/usr/bin/env bash
# clang-tidy over the project's own sources with the checks of .clang-tidy, every finding an
# error. Usage: scripts/lint.sh [build folder]   (default build/native, the native preset)
#
# The build folder is a native build (its compile_commands.json names every translation unit
# of the platform, the engine, the effect pack, the designed canceller, the chains, the plug-in,
# the LV2 plug-in, the halvora command, the tools, the benchmarks and the tests); it is
# configured when it has no database yet, and its generated sources are built first. Headers
# are checked through the files that include them, the project's only (not the system's,
# GoogleTest's or LV2's).
# The Windows-only sources (ui/ but for its portable parts, installer/, host/win32,
# platform/win32, effects/win32) are not in a native database and are not checked here.
# JOBS (default 2) clang-tidy processes run at once. Exits non-zero on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=${1:-build/native}
JOBS=${JOBS:-2}
TIDY=${CLANG_TIDY:-$(command -v clang-tidy-14 || command -v clang-tidy)}

if [ ! -f "$BUILD/compile_commands.json" ]; then
  if [ "$BUILD" = build/native ]; then
    cmake --preset native
  else
    echo "lint: $BUILD has no compile_commands.json (configure it first)" >&2
    exit 1
  fi
fi
BUILD=$(cd "$BUILD" && pwd)
# Generated sources (embedded resources) must exist for the files that include them.
cmake --build "$BUILD" -j"$JOBS" >/dev/null

# The project's C and C++ files in the database, each once (a file built into two targets is
# checked once), none generated into the build folder.
mapfile -t files < <(grep -o '"file": *"[^"]*"' "$BUILD/compile_commands.json" |
  sed -e 's/^"file": *"//' -e 's/"$//' | grep -E "^$ROOT/" | grep -v -E "^$ROOT/build" |
  grep -E '\.(c|cpp)$' | sort -u)
[ ${#files[@]} -gt 0 ] || { echo "lint: no sources in $BUILD/compile_commands.json" >&2; exit 1; }

dirs='bench|chain|core|effects|engine|fuzz|host|lv2|platform|profile|sofa|tests|tools|ui|xtalk'
header_filter="^$ROOT/($dirs)/"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
BEGIN=$(date +%s)
echo "lint: ${#files[@]} files, $JOBS at a time, with $TIDY"
status=0
printf '%s\0' "${files[@]}" |
  xargs -0 -n1 -P"$JOBS" "$TIDY" -p "$BUILD" --quiet --header-filter="$header_filter" \
    >"$log" 2>&1 || status=$?
# clang-tidy reports "N warnings generated" and the suppressed count on standard error even
# when nothing is shown; keep the findings.
grep -v -E '^[0-9]+ (warning|error)s? (generated|treated as errors)\.$|^Suppressed [0-9]+ warnings|^Use -header-filter=|^$' \
  "$log" || true
echo "lint: done in $(($(date +%s) - BEGIN)) s"
if [ "$status" -ne 0 ]; then
  echo "lint: clang-tidy found problems" >&2
  exit 1
fi
