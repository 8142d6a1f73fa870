#!/usr/bin/env bash
# Instructions per frame of dsp_qorb's ModifySamples, counted by callgrind (deterministic, unlike
# timings on a busy machine), at every quality and loudspeaker set-up and over block sizes.
#   bench/callgrind.sh [BUILD_DIR]     (default build/native; needs valgrind)
# With PROFILE=1 it also prints the profile of the High, 20 degree, 576-frame run.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build/native}
FRAMES_TOOL="$BUILD/bench/qorb_frames"
TOTAL=88200  # two seconds at 44.1 kHz per case
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT

count() {  # count QUALITY ANGLE BLOCK -> instructions per frame
  local q=$1 a=$2 b=$3 blocks=$(( (TOTAL + $3 - 1) / $3 ))
  valgrind --tool=callgrind --callgrind-out-file="$OUT/cg.$q.$a.$b" \
    --toggle-collect='*ModifySamples*' "$FRAMES_TOOL" "$q" "$a" "$b" "$blocks" >/dev/null 2>&1
  local ir
  ir=$(callgrind_annotate "$OUT/cg.$q.$a.$b" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1; exit}')
  awk -v ir="$ir" -v f=$((blocks * b)) 'BEGIN { printf "%.1f", ir / f }'
}

printf '%-8s %-8s %-6s %s\n' quality xcancel block instructions/frame
for q in 8 16 32; do
  for a in 0 10 20 30 40; do
    printf '%-8s %-8s %-6s %s\n' "$q" "$a" 576 "$(count "$q" "$a" 576)"
  done
done
for b in 64 256 1024 4096 16384; do
  printf '%-8s %-8s %-6s %s\n' 32 20 "$b" "$(count 32 20 "$b")"
done
if [ "${PROFILE:-0}" = 1 ]; then
  callgrind_annotate --inclusive=no "$OUT/cg.32.20.576" 2>/dev/null | sed -n '1,40p'
fi
