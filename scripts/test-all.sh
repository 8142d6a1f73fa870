#!/usr/bin/env bash
# The whole test run: dependencies, formatting, a native build with every test, the same tests
# under AddressSanitizer and UndefinedBehaviorSanitizer, then the Windows cross builds (i686,
# the shipping build, and x86-64) with a check of the exported names. Exits non-zero on the
# first failure. Build folders: build/release, build/sanitize, build/mingw-i686, build/mingw-x86_64.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
JOBS=${JOBS:-2}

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

cross() {  # cross <arch>
  local arch=$1 dir=build/mingw-$1
  cmake -S "$ROOT" -B "$dir" -G Ninja -DHALVORA_WERROR=ON -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mingw-$arch.cmake"
  cmake --build "$dir" -j"$JOBS"
  bash scripts/check-exports.sh "$arch-w64-mingw32-objdump" "$dir"
}

step "Windows cross build, i686 (shipping)"
cross i686
step "Windows cross build, x86-64"
cross x86_64

printf '\nall steps passed\n'
