#!/usr/bin/env bash
# Wall-clock time of `halvora render IN... --output-dir DIR` on a folder of 20 files, one
# render at a time (--jobs 1) against two at once (--jobs 2), and their ratio. Each file is
# rendered by a process of its own, so on two free cores two at once should take at most 0.6
# of the time of one at a time (the rest is the parent's planning and the album gain).
#
#   bench/render_jobs.sh [BUILD]      (default build/native)
#   RUNS=3 runs of each by default (they alternate), FILES=20, CLIP_SECONDS=180 per file (a song).
# Needs the build's halvora and halvora-demo-clip (cmake --build BUILD --target halvora
# halvora-demo-clip). Run it on an otherwise idle machine: it measures wall-clock time (the CPU
# time of each run, the children's included, is printed too: it stays the same at --jobs 2
# when nothing but the cores limits the renders).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build/native}
RUNS=${RUNS:-3}
FILES=${FILES:-20}
SECONDS_PER_FILE=${CLIP_SECONDS:-180}
HALVORA=$BUILD/bin/halvora
CLIP=$BUILD/bin/halvora-demo-clip
for program in "$HALVORA" "$CLIP"; do
  [ -x "$program" ] || { echo "render_jobs: no $program (build it first)" >&2; exit 1; }
done

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export XDG_CONFIG_HOME="$WORK/config"  # the settings of these runs only

"$CLIP" "$WORK/clip.wav" "$SECONDS_PER_FILE"
mkdir "$WORK/album"
for i in $(seq -w 1 "$FILES"); do cp "$WORK/clip.wav" "$WORK/album/track$i.wav"; done

run() {  # run JOBS -> "wall cpu" seconds of one batch render (cpu: user + system, children too)
  rm -rf "$WORK/out"
  local TIMEFORMAT='%R %U %S' t
  t=$( { time "$HALVORA" render -q --jobs "$1" "$WORK/album" --output-dir "$WORK/out" >/dev/null; } 2>&1 )
  awk -v t="$t" 'BEGIN { split(t, a, " "); printf "%.3f %.3f\n", a[1], a[2] + a[3] }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

one=() two=()
for run in $(seq "$RUNS"); do
  read -r a a_cpu < <(run 1)
  read -r b b_cpu < <(run 2)
  one+=("$a") two+=("$b")
  printf 'run %d: --jobs 1 %ss (CPU %ss), --jobs 2 %ss (CPU %ss)\n' "$run" "$a" "$a_cpu" "$b" "$b_cpu"
done
A=$(printf '%s\n' "${one[@]}" | median)
B=$(printf '%s\n' "${two[@]}" | median)
printf 'median wall-clock time for %d files of %d s: --jobs 1 %ss, --jobs 2 %ss\n' \
  "$FILES" "$SECONDS_PER_FILE" "$A" "$B"
awk -v a="$A" -v b="$B" 'BEGIN { printf "--jobs 2 takes %.2f of the time of --jobs 1\n", b / a }'
echo "load average now: $(cut -d' ' -f1-3 /proc/loadavg) (other work on the machine slows --jobs 2 most)"
