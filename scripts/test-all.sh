#!/usr/bin/env bash
# The whole test run: dependencies, formatting, a native build with every test, the same tests
# under AddressSanitizer and UndefinedBehaviorSanitizer, then the Windows cross builds (i686,
# the shipping build, and x86-64) with a check of their exports and imports, and the x86-64
# build's tests under Wine, among them a comparison of the Windows plug-in's samples with renders
# of the Linux build, and pictures of the windows (scripts/pictures.sh); then the fuzz targets
# and the ThreadSanitizer build. Exits non-zero on the first failure. Build folders: build/release,
# build/sanitize, build/linux-renders, build/mingw-i686, build/mingw-x86_64 (with its private
# Wine prefix), build/fuzz, build/tsan.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
JOBS=${JOBS:-2}
BEGIN=$(date +%s)

step() { printf '\n=== %s\n' "$*"; }

step "dependencies"
bash scripts/install-deps.sh

step "formatting"
mapfile -t sources < <(git ls-files '*.cpp' '*.h' '*.c' 2>/dev/null || true)
if [ ${#sources[@]} -gt 0 ]; then
  clang-format --dry-run --Werror "${sources[@]}"
fi

native() {  # native <folder> <cmake args...>
  local dir=$1; shift
  cmake -S "$ROOT" -B "$dir" -G Ninja -DHALVORA_WERROR=ON "$@"
  cmake --build "$dir" -j"$JOBS"
  ctest --test-dir "$dir" --output-on-failure -j"$JOBS"
}

step "native build and tests"
native build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo

step "sanitizer build and tests (ASan + UBSan)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  native build/sanitize -DCMAKE_BUILD_TYPE=Debug -DHALVORA_SANITIZE=ON -DHALVORA_BENCH=OFF

step "Linux renders for the comparison with Windows"
# Ten seconds of the demonstration clip through the Linux plug-in in every quality and
# loudspeaker set-up, at the file's own rate, on the baseline vector path that every build
# shares (not the wider one this processor may choose); the Windows build must give the same
# samples.
RENDERS=$ROOT/build/linux-renders
rm -rf "$RENDERS"
mkdir -p "$RENDERS/config"
build/release/bin/halvora-demo-clip "$RENDERS/input.wav" 10
for quality in low medium high; do
  for speakers in headphones 10 20 30 40; do
    HALVORA_BASELINE_VECTORS=1 XDG_CONFIG_HOME=$RENDERS/config XDG_CACHE_HOME=$RENDERS/config \
      build/release/bin/halvora render --quiet --no-resample --quality "$quality" \
      --speakers "$speakers" "$RENDERS/input.wav" "$RENDERS/linux-$quality-$speakers.wav"
  done
done
echo "rendered $(ls "$RENDERS"/linux-*.wav | wc -l) files into $RENDERS"

WINE64=/usr/lib/wine/wine64
[ -x "$WINE64" ] || WINE64=$(command -v wine64 || echo wine64)

cross() {  # cross <arch> <cmake args...>
  local arch=$1 dir=build/mingw-$1
  shift
  cmake -S "$ROOT" -B "$dir" -G Ninja -DHALVORA_WERROR=ON -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mingw-$arch.cmake" "$@"
  cmake --build "$dir" -j"$JOBS"
  bash scripts/check-exports.sh "$arch-w64-mingw32-objdump" "$dir"
}

step "Windows cross build, i686 (shipping; 32-bit programs cannot run here)"
cross i686
step "Windows cross build, x86-64"
cross x86_64 -DCMAKE_CROSSCOMPILING_EMULATOR="$WINE64" -DHALVORA_LINUX_RENDERS="$RENDERS"
step "Windows tests under Wine (x86-64)"
bash scripts/wine-tests.sh build/mingw-x86_64
step "Pictures of the Windows build's windows under Wine, to be looked at"
# The control window, the first-run page and the configuration pages (ui-screenshots), the
# effect pack's property pages and About box (page-screenshots), in build/mingw-x86_64.
bash scripts/pictures.sh build/mingw-x86_64 control config pages

# ---- fuzzing and ThreadSanitizer (Linux) -------------------------------------------------------
# The libFuzzer targets of fuzz/ built with clang (ASan + UBSan): their seeds and regression
# inputs through CTest, then a short run of each (FUZZ_SECONDS, default 30; scripts/fuzz.sh
# runs them for longer). Then the plug-in's threaded stress tests under ThreadSanitizer.
step "fuzz targets: regression inputs and a short run of each"
CC=clang CXX=clang++ cmake -S "$ROOT" -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DHALVORA_FUZZ=ON -DHALVORA_TESTS=OFF -DHALVORA_BENCH=OFF -DHALVORA_TOOLS=OFF
cmake --build build/fuzz -j"$JOBS"
ctest --test-dir build/fuzz --output-on-failure
bash scripts/fuzz.sh "${FUZZ_SECONDS:-30}"

step "ThreadSanitizer: the plug-in's threaded stress tests (among them the window's controls)"
cmake -S "$ROOT" -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVORA_TSAN=ON \
  -DHALVORA_BENCH=OFF -DHALVORA_TOOLS=OFF
cmake --build build/tsan -j"$JOBS" --target plugin_stress_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  build/tsan/tests/stress/run/plugin_stress_tests --gtest_filter='*SettingsChange*:*WindowControls*:*Quit*'
# ---- end of fuzzing and ThreadSanitizer ---------------------------------------------------------

printf '\nall steps passed in %d s\n' $(($(date +%s) - BEGIN))
