#!/usr/bin/env bash
# The LV2 bundle as a user gets it: installed with `cmake --install` into a fresh prefix, then
#   1. the installed tree (the halvora command, the player plug-in, the bundle);
#   2. lv2_validate: the bundle's Turtle against the LV2 vocabularies it uses;
#   3. lv2info: every control port read back with its range, default and enumeration;
#   4. lv2apply: the plug-in, computing as the player's 16-bit path does, renders a file exactly
#      as `halvora render` does at 44100 Hz with the same settings, in every row of the chain;
#   5. at a rate without native data the sound passes unchanged, with one message;
#   6. the Debian package that CPack builds from the same project holds the same files.
# Usage: lv2_checks.sh <build folder> <wav_tool> <demo clip program>
# Exits 77 (skipped) when the LV2 tools (lv2-dev, lilv-utils) are not installed.
set -euo pipefail
BUILD=$1
WAV_TOOL=$2
DEMO_CLIP=$3
URI=urn:orvane:halvora:surround

for tool in lv2_validate lv2info lv2apply; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed (packages lv2-dev and lilv-utils)"
    exit 77
  fi
done

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# ---- 1. installation ------------------------------------------------------------------------
cmake --install "$BUILD" --prefix "$WORK/prefix" >"$WORK/install.log"
PREFIX=$WORK/prefix
BUNDLE=$PREFIX/lib/lv2/halvora.lv2
for f in bin/halvora lib/lv2/halvora.lv2/manifest.ttl lib/lv2/halvora.lv2/halvora.ttl \
  lib/lv2/halvora.lv2/halvora.so; do
  [ -e "$PREFIX/$f" ] || fail "cmake --install did not install $f"
done
[ -n "$(find "$PREFIX" -path '*/halvora/dsp_qorb.so')" ] || fail "the player plug-in is not installed"
export LV2_PATH=$PREFIX/lib/lv2
echo "installed into $PREFIX"

# ---- 2. lv2_validate ------------------------------------------------------------------------
lv2_validate "$BUNDLE"/*.ttl >"$WORK/validate.log" 2>&1 || {
  cat "$WORK/validate.log"
  fail "lv2_validate found errors"
}
grep -q "Found 0 errors" "$WORK/validate.log" || fail "lv2_validate: $(tail -1 "$WORK/validate.log")"
echo "lv2_validate: $(grep 'Found' "$WORK/validate.log")"

# ---- 3. lv2info read-back -------------------------------------------------------------------
lv2info "$URI" >"$WORK/info.txt" 2>/dev/null || fail "lv2info does not find $URI"
grep -q "Bundle:.*halvora.lv2" "$WORK/info.txt" || fail "lv2info: not the installed bundle"
grep -q "Has latency:[[:space:]]*yes, reported by port 13" "$WORK/info.txt" ||
  fail "lv2info: the latency port is not declared"
port() {  # the lines of lv2info's block for one port symbol
  awk -v sym="$1" '/^\tPort [0-9]+:/ { if (found) exit; block = "" }
    { block = block $0 "\n" } /Symbol:/ && $2 == sym { found = 1 }
    END { if (found) printf "%s", block }' "$WORK/info.txt"
}
expect() {  # expect <symbol> <line pattern>...
  local sym=$1 text
  shift
  text=$(port "$sym")
  [ -n "$text" ] || fail "lv2info: no port $sym"
  for pattern in "$@"; do
    grep -Eq "$pattern" <<<"$text" || fail "lv2info: port $sym lacks /$pattern/"
  done
}
expect in_left "AudioPort" "InputPort" "Designation: .*port-groups#left"
expect in_right "AudioPort" "InputPort" "Designation: .*port-groups#right"
expect out_left "AudioPort" "OutputPort" "Designation: .*port-groups#left"
expect out_right "AudioPort" "OutputPort" "Designation: .*port-groups#right"
expect enabled "Minimum: +0\.0+$" "Maximum: +1\.0+$" "Default: +1\.0+$" "toggled" \
  "Designation: .*lv2core#enabled"
expect angle "Minimum: +10\.0+$" "Maximum: +120\.0+$" "Default: +90\.0+$"
expect smooth "Minimum: +0\.0+$" "Maximum: +1\.0+$" "Default: +1\.0+$" "toggled"
expect bass_cut "Minimum: +0\.0+$" "Maximum: +1\.0+$" "Default: +0\.0+$" "toggled"
expect pad "Minimum: +0\.0+$" "Maximum: +1\.0+$" "Default: +0\.0+$" "toggled"
expect quality "Minimum: +0\.0+$" "Maximum: +2\.0+$" "Default: +1\.0+$" "enumeration" "integer" \
  '0 = "Low"' '1 = "Medium"' '2 = "High"'
expect speakers "Minimum: +0\.0+$" "Maximum: +4\.0+$" "Default: +2\.0+$" "enumeration" "integer" \
  '0 = "Headphones"' '1 = "10 degrees"' '2 = "20 degrees"' '3 = "30 degrees"' '4 = "40 degrees"'
expect canceller "Minimum: +0\.0+$" "Maximum: +2\.0+$" "Default: +0\.0+$" "enumeration" "integer" \
  '0 = "Fixed"' '1 = "Designed"' '2 = "Designed, low latency"'
expect speaker_angle "Minimum: +5\.0+$" "Maximum: +60\.0+$" "Default: +20\.0+$" "integer"
expect latency "ControlPort" "OutputPort" "Designation: .*lv2core#latency" "reportsLatency"
# The listener's HRTF set: a parameter set through patch messages on the atom ports after the
# controls (hosts without them, lv2apply among them, leave the ports unconnected), and kept in
# the plug-in's state.
expect control "Port 14:" "atom#AtomPort" "InputPort" "Designation: .*lv2core#control" \
  "connectionOptional"
expect notify "Port 15:" "atom#AtomPort" "OutputPort" "Designation: .*lv2core#control" \
  "connectionOptional"
grep -q "state#interface" "$WORK/info.txt" || fail "lv2info: no state interface"
grep -q "patch:writable <urn:orvane:halvora:hrtf>" "$BUNDLE/halvora.ttl" ||
  fail "the HRTF set parameter is not writable"
# The angle's unit (lilv prints units only through the port's properties: read the Turtle).
grep -q "units:unit units:degree" "$BUNDLE/halvora.ttl" || fail "the angle has no unit"
echo "lv2info: every port as declared"

# ---- 4. lv2apply against halvora render -----------------------------------------------------
"$DEMO_CLIP" "$WORK/in.wav" 4 >/dev/null
"$WAV_TOOL" to-float "$WORK/in.wav" "$WORK/in-float.wav"
mkdir -p "$WORK/config"
compare() {  # compare <name> [latency=N] <lv2apply -c ...> -- <halvora options>
  local name=$1 controls=() latency=0
  shift
  case $1 in latency=*) latency=${1#latency=}; shift ;; esac
  while [ "$1" != "--" ]; do
    controls+=("$1")
    shift
  done
  shift
  XDG_CONFIG_HOME=$WORK/config XDG_CACHE_HOME=$WORK/config "$PREFIX/bin/halvora" render --quiet \
    --no-resample "$@" "$WORK/in.wav" "$WORK/render.wav"
  HALVORA_PLAYER_ARITHMETIC=1 lv2apply -i "$WORK/in-float.wav" -o "$WORK/lv2.wav" \
    "${controls[@]}" "$URI" >"$WORK/apply.log" 2>&1 || {
    cat "$WORK/apply.log"
    fail "lv2apply failed ($name)"
  }
  printf '%-60s ' "$name:"
  "$WAV_TOOL" compare "$WORK/render.wav" "$WORK/lv2.wav" "$latency" ||
    fail "$name: the plug-in differs from halvora render"
}
# Every row of the chain (Smooth; bass cut, pad, both or neither; headphones or each loudspeaker
# set-up), the quality and the angle changing from row to row.
qualities=(low medium high)
angles=(90 30 120 60 45)
speakers=(headphones 10 20 30 40)
row=0
for smooth in 0 1; do
  for shelf in none bass-cut pad both; do
    for s in 0 1 2 3 4; do
      q=$((row % 3))
      angle=${angles[$((row % 5))]}
      bass=0 pad=0
      case $shelf in bass-cut) bass=1 ;; pad) pad=1 ;; both) bass=1 pad=1 ;; esac
      opts=(--quality "${qualities[$q]}" --speakers "${speakers[$s]}" --angle "$angle")
      [ "$smooth" = 1 ] && opts+=(--smooth) || opts+=(--no-smooth)
      [ "$bass" = 1 ] && opts+=(--bass-cut) || opts+=(--no-bass-cut)
      [ "$pad" = 1 ] && opts+=(--pad) || opts+=(--no-pad)
      compare "smooth $smooth, $shelf, ${speakers[$s]}, ${qualities[$q]}, angle $angle" \
        -c smooth "$smooth" -c bass_cut "$bass" -c pad "$pad" -c quality "$q" -c speakers "$s" \
        -c angle "$angle" -- "${opts[@]}"
      row=$((row + 1))
    done
  done
done

# The designed canceller, at an angle of its own and at one of the fixed set-ups. The plug-in
# plays its delay (768 frames at 44100 Hz, reported on its latency port); the command takes it
# out of the file.
compare "designed canceller, 25 degrees" latency=768 -c canceller 1 -c speaker_angle 25 -- \
  --canceller designed --speakers 25
compare "designed canceller, 40 degrees, smooth, pad" latency=768 -c canceller 1 -c speaker_angle 40 -c pad 1 \
  -- --canceller designed --speakers 40 --smooth --pad

# ---- 5. a rate the plug-in has no data for --------------------------------------------------
# The plug-in starts, says once why it renders nothing, and passes the sound through unchanged.
"$WAV_TOOL" to-float "$WORK/in.wav" "$WORK/at32000.wav" 32000
lv2apply -i "$WORK/at32000.wav" -o "$WORK/out32000.wav" "$URI" >"$WORK/passed.log" 2>&1 || {
  cat "$WORK/passed.log"
  fail "the plug-in did not run at 32000 Hz"
}
[ "$(grep -c "no HRTF set for 32000 Hz" "$WORK/passed.log")" = 1 ] ||
  fail "not one message for the rate without a set: $(cat "$WORK/passed.log")"
printf '%-60s ' "32000 Hz passes unchanged:"
"$WAV_TOOL" compare "$WORK/at32000.wav" "$WORK/out32000.wav" ||
  fail "at 32000 Hz the sound did not pass unchanged"
# ---- 6. the Debian package --------------------------------------------------------------------
(cd "$BUILD" && cpack -G DEB -B "$WORK/package" >"$WORK/cpack.log" 2>&1) || {
  cat "$WORK/cpack.log"
  fail "cpack could not build the Debian package"
}
DEB=$(ls "$WORK"/package/*.deb)
dpkg-deb -c "$DEB" >"$WORK/contents.txt"
grep -q "/halvora/dsp_qorb.so$" "$WORK/contents.txt" || fail "the Debian package lacks dsp_qorb.so"
for f in ./usr/bin/halvora ./usr/lib/lv2/halvora.lv2/halvora.so \
  ./usr/lib/lv2/halvora.lv2/manifest.ttl ./usr/lib/lv2/halvora.lv2/halvora.ttl; do
  grep -q " $f\$" "$WORK/contents.txt" || fail "the Debian package lacks $f"
done
echo "Debian package: $(basename "$DEB")"
echo "all LV2 checks passed"
