#!/usr/bin/env bash
# Sets up everything on a Debian machine (as root or as a normal user), builds Halvora and
# renders a short generated stereo clip through the plug-in. Nothing is downloaded but Debian
# packages.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=$ROOT/build/demo
OUT=$BUILD/output

bash scripts/install-deps.sh

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHALVORA_TESTS=OFF \
  -DHALVORA_BENCH=OFF -DHALVORA_TOOLS=OFF
cmake --build "$BUILD" -j2 --target halvora halvora-demo-clip

# Twelve seconds of stereo made here from sine waves and noise: a melody on the left, a bass
# line on the right, a shaker moving across.
mkdir -p "$OUT"
"$BUILD/bin/halvora-demo-clip" "$OUT/demo-input.wav"

"$BUILD/bin/halvora" render "$OUT/demo-input.wav" "$OUT/demo-surround.wav"

cat <<TEXT

Done.
  original:  $OUT/demo-input.wav
  surround:  $OUT/demo-surround.wav   (listen on two loudspeakers in front of you)

Render your own file (WAV, FLAC, Ogg, ...; the settings you give are remembered):
  $BUILD/bin/halvora render your-song.flac your-song-surround.flac
  $BUILD/bin/halvora render --speakers 30 --angle 60 your-song.flac out.flac
  $BUILD/bin/halvora --help
TEXT
