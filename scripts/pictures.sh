#!/usr/bin/env bash
# pictures.sh <x86-64 build folder> [SET ...] - pictures of the Windows build's windows, taken on
# the private Wine display of scripts/wine-env.sh with ImageMagick, to be looked at: the layout
# must read well, with nothing cut off or overlapping. The sets (all but standin when none is
# named):
#
#   control    the plug-in's control window as the stand-in of the player opens it: a first run
#              (no stored settings) and the speaker angle stored as 10, 90 and 120 degrees, into
#              <build>/ui-screenshots as first-run.png and angle-<degrees>.png
#   config     the first-run page and the configuration sheet's pages, shown by
#              configuration_tests, into <build>/ui-screenshots as first-run-page.png and
#              sheet-about.png, sheet-setup.png, sheet-readme.png
#   pages      the effect pack's property page of every effect and its About box, shown by the
#              page viewer tuvo_pages.exe, into <build>/page-screenshots as effect-<id>.png and
#              about.png
#   installer  the installer's pages and message boxes, shown by installer_tests against a fake
#              installation of the player (scripts/installer-prefix.sh), into
#              <build>/installer-screenshots
#   standin PICTURE [stand-in arguments]
#              the whole screen with the stand-in and the plug-in (and what the arguments open,
#              e.g. --config) with the stored settings (a first run without the first-run page
#              when there are none), into the file PICTURE; comes last
#
# Every picture is of a window that says it is ready: the program showing it, started with
# HALVORA_PICTURES naming the picture folder (the stand-in and the page viewer also with
# --picture NAME), leaves <name>.ready there holding the window's rectangle on the screen once
# the window is shown and painted, and waits until the file is gone (host/win32/picture_request.h).
# The screen is then taken until two pictures in a row agree, so that all drawing has reached
# the display, and cut to the window with a margin of 8 pixels into <name>.png; for control and
# config the whole screen is kept as <name>-screen.png as well. A picture whose window is all one
# colour (not painted) fails the run, and so does a program that fails or asks for fewer pictures
# than it should.
set -euo pipefail
[ $# -ge 1 ] || { sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }
BUILD=$(cd "$1" && pwd)
shift
SCRIPTS=$(cd "$(dirname "$0")" && pwd)
[ $# -gt 0 ] || set -- control config pages installer
for set in "$@"; do
  case $set in
    control | config | pages | installer) ;;
    standin) break ;;
    *) echo "pictures: unknown set $set (control, config, pages, installer, standin)" >&2; exit 2 ;;
  esac
done
source "$SCRIPTS/wine-env.sh"

need() {  # need <file>: a program of the build
  [ -f "$1" ] || { echo "pictures: $1 was not built" >&2; exit 1; }
}

# take <folder> <name> <keep screen: 0 or 1>: the picture a program asked for with <name>.ready.
take() {
  local folder=$1 name=$2 keep=$3 x y w h
  read -r x y w h < <(tr -d '\r' <"$folder/$name.ready") || true
  if ! [[ "$x $y $w $h" =~ ^-?[0-9]+\ -?[0-9]+\ [0-9]+\ [0-9]+$ ]]; then
    echo "pictures: $name.ready holds no rectangle" >&2
    return 1
  fi
  local screen=$folder/$name.screen.tmp.png earlier=$folder/$name.earlier.tmp.png steady=0
  import -display "$DISPLAY" -window root "$screen"
  for _ in $(seq 10); do
    mv "$screen" "$earlier"
    import -display "$DISPLAY" -window root "$screen"
    if [ "$(compare -metric AE "$earlier" "$screen" null: 2>&1 || true)" = 0 ]; then
      steady=1
      break
    fi
  done
  rm -f "$earlier"
  [ $steady -eq 1 ] || echo "pictures: the screen kept changing while $name was taken" >&2
  local colours
  colours=$(convert "$screen" -crop "${w}x${h}+${x}+${y}" +repage -format '%k' info:)
  if [ "${colours:-0}" -lt 3 ]; then
    echo "pictures: the window of $name is not painted ($colours colours)" >&2
    return 1
  fi
  local left=$((x > 8 ? x - 8 : 0)) top=$((y > 8 ? y - 8 : 0))
  convert "$screen" -crop "$((w + 16))x$((h + 16))+$left+$top" +repage "$folder/$name.png"
  if [ "$keep" -eq 1 ]; then
    mv "$screen" "$folder/$name-screen.png"
  else
    rm -f "$screen"
  fi
  rm -f "$folder/$name.ready"
  echo "pictures: $folder/$name.png ($(identify -format '%wx%h' "$folder/$name.png"))"
}

# serve <folder> <keep screen> <log> <names> <command...>: runs the command with HALVORA_PICTURES
# naming the folder and takes every picture it asks for while it runs; then the command must have
# succeeded and every picture of <names> (separated by spaces) must have been taken.
serve() {
  local folder=$1 keep=$2 log=$3 names=$4
  shift 4
  mkdir -p "$folder"
  rm -f "$folder"/*.ready "$folder"/*.tmp
  for name in $names; do rm -f "$folder/$name.png" "$folder/$name-screen.png"; done
  HALVORA_PICTURES="Z:${folder//\//\\}" "$@" >>"$log" 2>&1 </dev/null &
  local program=$! status=0 ready
  # A bounded wait: the command runs under a timeout.
  while kill -0 "$program" 2>/dev/null; do
    for ready in "$folder"/*.ready; do
      [ -e "$ready" ] || continue
      take "$folder" "$(basename "$ready" .ready)" "$keep" || { kill "$program" 2>/dev/null || true; }
    done
    sleep 0.05
  done
  wait "$program" || status=$?
  if [ $status -ne 0 ]; then
    echo "pictures: '$*' failed (exit $status); see $log" >&2
    exit 1
  fi
  for name in $names; do
    [ -f "$folder/$name.png" ] || { echo "pictures: $name was not taken; see $log" >&2; exit 1; }
  done
}

PLAYER=$BUILD/host/win32/qorb_player.exe
KEY='HKCU\Software\Orvane\Halvora'
reg() { timeout 60 "${WINE[@]}" reg "$@" >>"$LOGS/pictures-reg.log" 2>&1 </dev/null || true; }

control() {
  need "$PLAYER"
  local out=$BUILD/ui-screenshots log=$LOGS/pictures-control.log
  : >"$log"
  # The defaults of a first run, in a key that exists (an empty one), so that the first-run page
  # (in the config set) does not come first.
  reg delete "$KEY" /f
  reg add "$KEY" /f
  serve "$out" 1 "$log" first-run timeout 120 "${WINE[@]}" "$PLAYER" --picture first-run
  for angle in 10 90 120; do
    # The stored angle, and the window where a first run centred it (no placement recorded).
    reg delete "$KEY" /f
    reg add "$KEY" /v SpeakerAngle /t REG_DWORD /d "$angle" /f
    serve "$out" 1 "$log" "angle-$angle" \
      timeout 120 "${WINE[@]}" "$PLAYER" --picture "angle-$angle"
  done
  reg delete "$KEY" /f
}

config() {
  local program=$BUILD/tests/win32/configuration/configuration_tests.exe
  need "$program"
  local log=$LOGS/pictures-config.log
  : >"$log"
  serve "$BUILD/ui-screenshots" 1 "$log" "first-run-page sheet-about sheet-setup sheet-readme" \
    timeout 180 "${WINE[@]}" "$program" --gtest_filter='Screenshots.*'
}

pages() {
  local viewer=$BUILD/host/win32/tuvo_pages.exe
  need "$viewer"
  local out=$BUILD/page-screenshots log=$LOGS/pictures-pages.log
  : >"$log"
  for id in 32100 32101 32020 32021 32022 32023 32024 32025 32026 32027 32028; do
    serve "$out" 0 "$log" "effect-$id" \
      timeout 60 "${WINE[@]}" "$viewer" --effect "$id" --picture "effect-$id"
  done
  serve "$out" 0 "$log" about timeout 60 "${WINE[@]}" "$viewer" --about --picture about
}

installer() {
  local tests=$BUILD/tests/installer/installer_tests.exe
  need "$tests"
  local out=$BUILD/installer-screenshots log=$LOGS/pictures-installer.log
  rm -rf "$out"
  : >"$log"
  serve "$out" 0 "$log" "1-licence 2-installation 3-box-exit-question 4-box-player-running \
5-box-no-registry-key 6-box-complete 7-installation-no-player 7-folder-browser 8-box-no-path \
9-box-path-too-long" \
    timeout 600 bash "$SCRIPTS/installer-prefix.sh" "$BUILD" "$tests" \
    --gtest_filter='*PicturesOfEveryPageAndBox*'
  grep -E '^\[ +(OK|FAILED|SKIPPED) +\]' "$log" || true
}

standin() {  # standin <picture> [stand-in arguments]
  need "$PLAYER"
  [ $# -ge 1 ] || { echo "pictures: standin needs the name of the picture file" >&2; exit 2; }
  local picture
  picture=$(realpath -m "$1")
  shift
  local out=$BUILD/standin-picture log=$LOGS/pictures-standin.log
  : >"$log"
  # The first-run page would wait inside the plug-in's start for an answer: a key (empty when
  # there was none) says it has been answered.
  reg add "$KEY" /f
  serve "$out" 1 "$log" standin timeout 120 "${WINE[@]}" "$PLAYER" "$@" --picture standin
  mkdir -p "$(dirname "$picture")"
  mv "$out/standin-screen.png" "$picture"
  echo "pictures: $picture"
}

while [ $# -gt 0 ]; do
  set=$1
  shift
  if [ "$set" = standin ]; then
    standin "$@"
    break
  fi
  "$set"
done
