#!/usr/bin/env bash
# installer-prefix.sh <build folder> <wine64> <program> [arguments] - runs a Windows program (the
# installer's tests) in a Wine prefix of its own, <build folder>/installer-prefix, made fresh for
# the run and removed afterwards, so that what the program registers (a file association under
# HKEY_CLASSES_ROOT, a Start-menu shortcut, a fake installation of the player) reaches no other
# test. The new prefix is a copy of the booted prefix of scripts/wine-env.sh when there is one
# ($WINEPREFIX), else booted here; it uses the caller's display. Exits with the program's status.
set -euo pipefail
BUILD=$(cd "$1" && pwd)
WINE64=$2
shift 2
WINESERVER=$(dirname "$WINE64")/wineserver
[ -x "$WINESERVER" ] || WINESERVER=$(command -v wineserver)

PREFIX=$BUILD/installer-prefix
LOG=$BUILD/installer-prefix.log
BASE=${WINEPREFIX:-}
export WINEPREFIX=$PREFIX WINEARCH=win64 WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="

cleanup() {
  local status=$?
  timeout 30 "$WINESERVER" -k >/dev/null 2>&1 || true
  timeout 30 "$WINESERVER" -w >/dev/null 2>&1 || true
  [ -n "${KEEP_INSTALLER_PREFIX:-}" ] || rm -rf "$PREFIX"
  exit $status
}

rm -rf "$PREFIX"
trap cleanup EXIT
trap 'exit 130' INT TERM
if [ -n "$BASE" ] && [ -f "$BASE/.halvora-booted" ]; then
  cp -a --reflink=auto "$BASE" "$PREFIX"
else
  mkdir -p "$PREFIX"
  timeout 300 "$WINE64" wineboot --init >"$LOG" 2>&1 </dev/null
  timeout 30 "$WINESERVER" -w >/dev/null 2>&1 || true
fi
# The prefix's server and services start outside the program, with their output in a file, so
# that none of them keeps the caller's pipes open.
"$WINESERVER" -p >>"$LOG" 2>&1 </dev/null || true
timeout 120 "$WINE64" cmd /c exit >>"$LOG" 2>&1 </dev/null || true
"$WINE64" "$@"
