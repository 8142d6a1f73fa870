#!/usr/bin/env bash
# The LV2 plug-in in a real PipeWire graph, set up as a desktop user sets it up: PipeWire and
# WirePlumber of the test's own (on a D-Bus session bus of its own, with runtime, config, state
# and home folders of its own, so that the user's session is never touched), a null sink as the
# loudspeakers (tests/pipewire/loudspeakers.conf), the project's filter-chain file
# (lv2/pipewire/halvora-sink.conf) dropped unchanged into pipewire.conf.d, and the build's bundle
# on LV2_PATH. A music clip is played into "Halvora surround" with pw-play and the loudspeakers'
# monitor recorded with pw-record; each recording is compared with what it should hold:
#   1. at 48000 Hz: lv2apply of the clip with the file's controls;
#   2. controls set at run time with pw-cli set-param: enabled off gives the clip back, angle 30
#      gives lv2apply's render at angle 30;
#   3. at 44100 Hz: lv2apply of the clip at that rate;
#   4. a 32000 Hz stream (a rate without an HRTF set): the plug-in says so in PipeWire's log and
#      the clip comes through unchanged; then a 48000 Hz stream is rendered as in 1;
#   5. a copy of the file that names a plug-in that does not exist: PipeWire still starts, without
#      the Halvora sink, and a stream plays on the loudspeakers unchanged.
# Recordings are compared block by block, each block at its own offset
# (tests/pipewire/recording_compare.cpp): a busy machine now and then drops or zeroes a block of
# pw-play's or pw-record's audio. The graph rate is set with pw-metadata (clock.force-rate).
#
# Every process it starts is stopped by its own pid when it ends, also on failure or timeout.
# Usage: pipewire-test.sh <build folder>   (built: the LV2 bundle, lv2_wav_tool,
#        halvora-demo-clip and pipewire_recording_compare)
# Without PipeWire's programs it exits 77 (skipped), but fails under CI=true.
set -euo pipefail
BUILD=$(cd "${1:?usage: pipewire-test.sh <build folder>}" && pwd)
ROOT=$(cd "$(dirname "$0")/.." && pwd)
SINK_CONF=$ROOT/lv2/pipewire/halvora-sink.conf
LOUDSPEAKERS_CONF=$ROOT/tests/pipewire/loudspeakers.conf
URI=urn:orvane:halvora:surround
COMPARE=$BUILD/tests/pipewire/pipewire_recording_compare
WAV_TOOL=$BUILD/tests/lv2/lv2_wav_tool
DEMO_CLIP=$BUILD/bin/halvora-demo-clip
# How close a render must be. The clip starts after a quarter of a second of silence, and then
# lv2apply's render and PipeWire's are as a rule the same floats. An instance whose very first
# block already holds sound renders the whole clip up to about 2e-4 away from one that met
# silence first; PipeWire now and then starts a fresh instance that way (after the graph's rate
# changed), so that much is allowed. Any change of a setting (one degree of angle) moves the
# samples by more than 1e-3.
TOLERANCE=0.0005
BEGIN=$(date +%s)

exec 3>&2 # the failures' messages, also from inside a command whose output is discarded
fail() {
  echo "FAIL: $*" >&3
  exit 1
}

missing=()
for tool in pipewire wireplumber pw-cli pw-play pw-record pw-metadata pw-link dbus-daemon lv2apply; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  [ "${CI:-}" = true ] && fail "not installed: ${missing[*]} (scripts/install-deps.sh)"
  echo "SKIP: not installed: ${missing[*]} (scripts/install-deps.sh installs them)"
  exit 77
fi
for f in "$BUILD/lv2-path/halvora.lv2/halvora.so" "$COMPARE" "$WAV_TOOL" "$DEMO_CLIP"; do
  [ -e "$f" ] || fail "$f is not built"
done

WORK=$(mktemp -d /tmp/halvora-pipewire.XXXXXX)
# ---- the processes the test starts, stopped by their pids ------------------------------------
pids=()
stop() {  # stop <pid>: asked to end, then killed after 5 s
  local pid=$1 i
  kill -TERM "$pid" 2>/dev/null || return 0
  for i in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
stop_all() {  # the latest first: recorder, WirePlumber, PipeWire, then the bus
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do stop "${pids[$i]}"; done
  pids=()
}
finish() {
  local status=$?
  stop_all
  if [ $status -ne 0 ]; then
    for log in "$WORK"/*.log; do
      [ -s "$log" ] || continue
      echo "--- last lines of $(basename "$log")"
      tail -n 15 "$log"
    done
  fi
  if [ -n "${KEEP_WORK:-}" ]; then echo "kept $WORK"; else rm -rf "$WORK"; fi
  exit $status
}
trap finish EXIT
trap 'exit 1' INT TERM
start() {  # start <log name> <command...>: in the background, its pid kept
  local name=$1
  shift
  "$@" >"$WORK/$name.log" 2>&1 &
  pids+=($!)
}
# wait_for <seconds> <what> <command...>: polls the command until it succeeds.
wait_for() {
  local seconds=$1 what=$2 deadline
  shift 2
  deadline=$(($(date +%s) + seconds))
  until "$@" >/dev/null 2>&1; do
    [ "$(date +%s)" -lt "$deadline" ] || fail "no $what after $seconds s"
    sleep 0.2
  done
}

# ---- a session of its own --------------------------------------------------------------------
export XDG_RUNTIME_DIR=$WORK/run HOME=$WORK/home XDG_CONFIG_HOME=$WORK/config
export XDG_STATE_HOME=$WORK/state XDG_DATA_HOME=$WORK/data XDG_CACHE_HOME=$WORK/cache
export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus
export LV2_PATH=$BUILD/lv2-path
unset PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR PIPEWIRE_CONFIG_DIR PIPEWIRE_DEBUG PULSE_SERVER
mkdir -p "$XDG_RUNTIME_DIR" "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
DROP_IN=$XDG_CONFIG_HOME/pipewire/pipewire.conf.d

# PipeWire's programs wait for a server that is not there: each call is given 5 s.
pw() { timeout 5 "$@"; }
node_exists() { pw pw-cli ls Node | grep -q "node.name = \"$1\""; }
# While PipeWire waits for its nodes: it must still run.
pipewire_node() {
  kill -0 "$PIPEWIRE_PID" 2>/dev/null || fail "PipeWire stopped: $(tail -n 3 "$WORK/pipewire.log")"
  node_exists "$1"
}
# The Halvora sink's output plays into the loudspeakers.
sink_linked() { pw pw-link -l | grep -A2 '^effect_output.halvora:output_FL' | grep -q 'loudspeakers:playback_FL'; }
recorder_linked() { pw pw-link -l | grep -A2 '^loudspeakers:monitor_FL' | grep -q 'pw-record'; }
default_is_loudspeakers() { pw pw-metadata 0 default.audio.sink | grep -q '"loudspeakers"'; }

# start_server <sink file>: the bus, PipeWire with the file and the loudspeakers in
# pipewire.conf.d (WirePlumber's remembered state cleared), and WirePlumber once PipeWire is up.
start_server() {
  rm -rf "$DROP_IN" "$XDG_STATE_HOME" "$XDG_RUNTIME_DIR"/*
  mkdir -p "$DROP_IN" "$XDG_STATE_HOME"
  cp "$1" "$DROP_IN/halvora-sink.conf"
  cp "$LOUDSPEAKERS_CONF" "$DROP_IN/10-loudspeakers.conf"
  start dbus dbus-daemon --session --nofork --address="$DBUS_SESSION_BUS_ADDRESS"
  wait_for 10 "D-Bus session bus" test -S "$XDG_RUNTIME_DIR/bus"
  start pipewire pipewire
  PIPEWIRE_PID=${pids[-1]}
  wait_for 20 "loudspeakers in PipeWire" pipewire_node loudspeakers
}
start_session_manager() {
  start wireplumber wireplumber
  wait_for 20 "default output chosen by WirePlumber" default_is_loudspeakers
}

# record <out.wav> <rate> <pw-play options...>: records the loudspeakers while pw-play plays.
record() {
  local out=$1 rate=$2 recorder
  shift 2
  start recorder pw-record --target loudspeakers -P '{ stream.capture.sink = true }' \
    --rate "$rate" --channels 2 --format f32 "$out"
  recorder=${pids[-1]}
  wait_for 20 "recorder on the loudspeakers" recorder_linked
  timeout 60 pw-play "$@" >"$WORK/play.log" 2>&1 || fail "pw-play $* failed"
  sleep 0.5 # the graph's last blocks
  stop "$recorder"
  unset 'pids[-1]'
}
force_rate() { pw pw-metadata -n settings 0 clock.force-rate "$1" >/dev/null; }
set_controls() { pw pw-cli set-param effect_input.halvora Props "{ params = [ $* ] }" >/dev/null; }
expect_same() {  # expect_same <what> <expected.wav> <recording.wav> [<tolerance>]
  printf '%-52s ' "$1:"
  "$COMPARE" "$2" "$3" "${4:-$TOLERANCE}" || fail "$1: the recording differs"
}

# ---- the clip, and what the plug-in makes of it ----------------------------------------------
"$DEMO_CLIP" "$WORK/clip.wav" 2 >/dev/null
for rate in 48000 44100 32000; do
  "$WAV_TOOL" to-float "$WORK/clip.wav" "$WORK/in$rate.wav" "$rate" $((rate / 4))
done
# The controls of the file's control block ("name" = value), for lv2apply.
mapfile -t file_controls < <(sed -n '/control *= *{/,/}/p' "$SINK_CONF" |
  sed -nE 's/^ *"([a-z_]+)" *= *([-0-9.]+).*/-c\n\1\n\2/p')
[ ${#file_controls[@]} -ge 27 ] || fail "the file's control block: ${file_controls[*]}"
apply() {  # apply <in.wav> <out.wav> [-c symbol value]...: the file's controls, then these
  local in=$1 out=$2
  shift 2
  lv2apply -i "$in" -o "$out" "${file_controls[@]}" "$@" "$URI" >"$WORK/apply.log" 2>&1 ||
    fail "lv2apply $*: $(cat "$WORK/apply.log")"
}
apply "$WORK/in48000.wav" "$WORK/want48000.wav"
apply "$WORK/in44100.wav" "$WORK/want44100.wav"
apply "$WORK/in48000.wav" "$WORK/want-angle30.wav" -c angle 30
file_angle=$(grep -oE '"angle" *= *[0-9.]+' "$SINK_CONF" | grep -oE '[0-9.]+$')

# ---- 1 to 4: the project's file --------------------------------------------------------------
start_server "$SINK_CONF"
wait_for 20 "Halvora sink in PipeWire" pipewire_node effect_input.halvora
start_session_manager
wait_for 20 "link from the Halvora sink to the loudspeakers" sink_linked
echo "PipeWire and WirePlumber up with the Halvora sink after $(($(date +%s) - BEGIN)) s"
PLAY=(--target effect_input.halvora)

force_rate 48000
record "$WORK/rec48000.wav" 48000 "${PLAY[@]}" "$WORK/in48000.wav"
expect_same "48000 Hz, the file's controls" "$WORK/want48000.wav" "$WORK/rec48000.wav"

set_controls '"halvora:enabled" 0'
record "$WORK/rec-off.wav" 48000 "${PLAY[@]}" "$WORK/in48000.wav"
expect_same "enabled 0 set at run time: the clip itself" "$WORK/in48000.wav" "$WORK/rec-off.wav" 0
set_controls '"halvora:enabled" 1 "halvora:angle" 30'
record "$WORK/rec-angle30.wav" 48000 "${PLAY[@]}" "$WORK/in48000.wav"
expect_same "angle 30 set at run time" "$WORK/want-angle30.wav" "$WORK/rec-angle30.wav"
set_controls "\"halvora:angle\" $file_angle"

force_rate 44100
record "$WORK/rec44100.wav" 44100 "${PLAY[@]}" "$WORK/in44100.wav"
expect_same "44100 Hz, the file's controls" "$WORK/want44100.wav" "$WORK/rec44100.wav"

# The graph takes the stream's rate (clock.allowed-rates has 32000): the plug-in runs at a rate
# without an HRTF set. Then a 48000 Hz stream must be rendered again.
force_rate 0
record "$WORK/rec32000.wav" 32000 "${PLAY[@]}" "$WORK/in32000.wav"
expect_same "32000 Hz: the clip passes unchanged" "$WORK/in32000.wav" "$WORK/rec32000.wav" 0
grep -q "no HRTF set for 32000 Hz" "$WORK/pipewire.log" ||
  fail "the plug-in did not say it ran at 32000 Hz without a set (PipeWire's log)"
force_rate 48000
record "$WORK/rec48000-after.wav" 48000 "${PLAY[@]}" "$WORK/in48000.wav"
expect_same "48000 Hz after the 32000 Hz stream" "$WORK/want48000.wav" "$WORK/rec48000-after.wav"
stop_all

# ---- 5. a plug-in that cannot be loaded ------------------------------------------------------
sed 's|plugin *= *"urn:orvane:halvora:surround"|plugin  = "urn:orvane:halvora:no-such-plugin"|' \
  "$SINK_CONF" >"$WORK/broken-sink.conf"
! cmp -s "$SINK_CONF" "$WORK/broken-sink.conf" || fail "the plug-in's URI is not in $SINK_CONF"
start_server "$WORK/broken-sink.conf"
start_session_manager
kill -0 "$PIPEWIRE_PID" 2>/dev/null || fail "PipeWire did not start with a broken Halvora file"
! node_exists effect_input.halvora || fail "a Halvora sink without its plug-in"
record "$WORK/rec-plain.wav" 48000 "$WORK/in48000.wav"
expect_same "no plug-in: PipeWire runs, a stream plays" "$WORK/in48000.wav" "$WORK/rec-plain.wav" 0
stop_all

echo "all PipeWire checks passed in $(($(date +%s) - BEGIN)) s"
