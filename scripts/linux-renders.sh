#!/usr/bin/env bash
# linux-renders.sh <native build> <folder> - the files the Windows plug-in's samples are compared
# with: ten seconds of the demonstration clip through the Linux plug-in in every quality and
# loudspeaker set-up and with the designed canceller, at the file's own rate, on the baseline vector path that every build
# shares (not the wider one this processor may choose), with settings of their own. A test step
# of the Windows build (the linux_renders fixture) makes them.
set -euo pipefail
NATIVE=$(cd "$1" && pwd)
OUT=$2
for program in halvora halvora-demo-clip; do
  if [ ! -x "$NATIVE/bin/$program" ]; then
    echo "linux-renders: $NATIVE/bin/$program is missing: build the native preset first" >&2
    exit 1
  fi
done
rm -rf "$OUT"
mkdir -p "$OUT/config"
"$NATIVE/bin/halvora-demo-clip" "$OUT/input.wav" 10
for quality in low medium high; do
  for speakers in headphones 10 20 30 40; do
    HALVORA_BASELINE_VECTORS=1 XDG_CONFIG_HOME=$OUT/config XDG_CACHE_HOME=$OUT/config \
      "$NATIVE/bin/halvora" render --quiet --no-resample --quality "$quality" \
      --speakers "$speakers" "$OUT/input.wav" "$OUT/linux-$quality-$speakers.wav"
  done
done
# The designed canceller, at an angle only it has.
HALVORA_BASELINE_VECTORS=1 XDG_CONFIG_HOME=$OUT/config XDG_CACHE_HOME=$OUT/config \
  "$NATIVE/bin/halvora" render --quiet --no-resample --canceller designed --speakers 25 \
  "$OUT/input.wav" "$OUT/linux-designed-25.wav"
echo "rendered $(ls "$OUT"/linux-*.wav | wc -l) files into $OUT"
