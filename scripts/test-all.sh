#!/usr/bin/env bash
# The whole test run: dependencies, formatting and lint, then every configuration of
# CMakePresets.json through its workflow (configure, build, test): native (and then the LV2 sink
# in a PipeWire graph of its own, scripts/pipewire-test.sh), sanitizers (ASan and
# UBSan), the Windows cross builds (i686, the shipping build: its binaries checked; x86-64: its
# tests under Wine in a session the tests start and end themselves, compared with the native
# build's renders), the fuzz targets (their inputs, then a short run of each) and
# ThreadSanitizer; then pictures of every window under Wine. Prints each step's time and exits
# non-zero on the first failure. Build folders: build/<preset>.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-2}
export CMAKE_BUILD_PARALLEL_LEVEL=$JOBS
# Every optional part is built here: a missing library fails the configure.
export HALVORA_REQUIRE_ALL=ON
BEGIN=$(date +%s)

times=()
current=""
started=0
finish_step() {
  if [ -n "$current" ]; then
    local took=$(($(date +%s) - started))
    times+=("$(printf '%6d s  %s' "$took" "$current")")
    printf '=== %s: %d s\n' "$current" "$took"
  fi
}
step() {
  finish_step
  current=$*
  started=$(date +%s)
  printf '\n=== %s\n' "$current"
}
summary() {
  local status=$?
  finish_step
  printf '\nsteps:\n'
  printf '%s\n' "${times[@]}"
  if [ $status -eq 0 ]; then
    printf 'all steps passed in %d s\n' $(($(date +%s) - BEGIN))
  else
    printf 'failed in "%s" after %d s\n' "$current" $(($(date +%s) - BEGIN))
  fi
  exit $status
}
trap summary EXIT

step "dependencies"
bash scripts/install-deps.sh

step "formatting"
mapfile -t sources < <(git ls-files '*.cpp' '*.h' '*.c' 2>/dev/null || true)
if [ ${#sources[@]} -gt 0 ]; then
  clang-format --dry-run --Werror "${sources[@]}"
fi

step "lint (clang-tidy over the native build's sources)"
bash scripts/lint.sh build/native

step "native build and tests"
cmake --workflow --preset native

step "PipeWire: the LV2 sink in a graph of the test's own (scripts/pipewire-test.sh)"
bash scripts/pipewire-test.sh build/native

step "sanitizer build and tests (ASan + UBSan)"
cmake --workflow --preset sanitize

step "Windows cross build, i686 (shipping; 32-bit programs cannot run here): its binaries"
cmake --workflow --preset mingw-i686

step "Windows cross build, x86-64, and its tests under Wine"
cmake --workflow --preset mingw-x86_64

step "pictures of the windows under Wine (build/mingw-x86_64/*-screenshots)"
bash scripts/pictures.sh build/mingw-x86_64 control config pages

step "fuzz targets: their inputs, then a short run of each"
cmake --workflow --preset fuzz
bash scripts/fuzz.sh "${FUZZ_SECONDS:-30}"

step "ThreadSanitizer: the plug-in's threaded stress tests (among them the window's controls)"
cmake --workflow --preset tsan
