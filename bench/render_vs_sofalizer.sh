#!/usr/bin/env bash
# CPU time of `halvora render` against ffmpeg's sofalizer filter (frequency-domain convolution
# with the MIT KEMAR set, one filter thread) on the same 120 s, 44.1 kHz, 16-bit stereo file:
# High quality, loudspeakers at 20 degrees, Smooth on. The two run alternately, RUNS times
# each; the script prints every run, the median CPU time (user + system of the whole process)
# of each and their ratio.
#
#   bench/render_vs_sofalizer.sh [HALVORA]      (default build/native/bin/halvora)
#   RUNS=5 by default. Installs ffmpeg (Debian package) when it is missing; the SOFA file comes
#   with libmysofa1, which scripts/install-deps.sh installs.
set -euo pipefail
cd "$(dirname "$0")/.."
HALVORA=${1:-build/native/bin/halvora}
RUNS=${RUNS:-5}
SOFA=/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa

if ! command -v ffmpeg >/dev/null 2>&1; then
  echo "render_vs_sofalizer: installing ffmpeg"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends ffmpeg
fi
[ -x "$HALVORA" ] || { echo "render_vs_sofalizer: no halvora at $HALVORA (build first)" >&2; exit 1; }
[ -f "$SOFA" ] || { echo "render_vs_sofalizer: $SOFA missing (package libmysofa1)" >&2; exit 1; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export XDG_CONFIG_HOME="$WORK/config"  # the settings of these runs only

# Music-like input: two tones per channel and a little noise.
ffmpeg -nostdin -v error -f lavfi \
  -i "aevalsrc=0.3*sin(2*PI*220*t)+0.1*sin(2*PI*12000*t)+0.05*(random(0)-0.5)|0.3*sin(2*PI*330*t+1)+0.1*sin(2*PI*15000*t)-0.05*(random(1)-0.5):s=44100:d=120" \
  -c:a pcm_s16le -y "$WORK/in.wav"

cpu() {  # cpu COMMAND... -> user + system seconds of the whole process
  local TIMEFORMAT='%U %S' t
  t=$( { time "$@" >/dev/null 2>&1; } 2>&1 )
  awk -v t="$t" 'BEGIN { split(t, a, " "); printf "%.3f", a[1] + a[2] }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

halvora_times=() ffmpeg_times=()
for run in $(seq "$RUNS"); do
  h=$(cpu "$HALVORA" render -q --quality high --speakers 20 --smooth "$WORK/in.wav" "$WORK/halvora.wav")
  f=$(cpu ffmpeg -nostdin -v error -filter_threads 1 -threads 1 -i "$WORK/in.wav" \
        -af "sofalizer=sofa=$SOFA:type=freq" -c:a pcm_s16le -y "$WORK/sofalizer.wav")
  halvora_times+=("$h") ffmpeg_times+=("$f")
  printf 'run %d: halvora %ss, ffmpeg sofalizer %ss\n' "$run" "$h" "$f"
done
H=$(printf '%s\n' "${halvora_times[@]}" | median)
F=$(printf '%s\n' "${ffmpeg_times[@]}" | median)
printf 'median CPU time: halvora render %ss, ffmpeg sofalizer %ss\n' "$H" "$F"
awk -v h="$H" -v f="$F" 'BEGIN { printf "halvora is %.2f times faster (sofalizer / halvora)\n", f / h }'
