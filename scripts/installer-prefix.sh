#!/usr/bin/env bash
# installer-prefix.sh <build folder> <program> [arguments] - runs a Windows program (the
# installer's tests) in a Wine prefix of its own, <build folder>/installer-prefix, made fresh for
# the run and removed afterwards, so that what the program registers (a file association under
# HKEY_CLASSES_ROOT, a Start-menu shortcut, a fake installation of the player) reaches no other
# test. The new prefix is a copy of the build's booted prefix, in the build's Wine session (its
# display; scripts/wine-session.sh). Exits with the program's status.
set -euo pipefail
BUILD=$(cd "$1" && pwd)
shift
SESSION=$(cd "$(dirname "$0")" && pwd)/wine-session.sh
PREFIX=$BUILD/installer-prefix
export WINE_SESSION_PREFIX=$PREFIX

cleanup() {
  local status=$?
  bash "$SESSION" unserve "$BUILD"
  [ -n "${KEEP_INSTALLER_PREFIX:-}" ] || rm -rf "$PREFIX"
  exit $status
}

rm -rf "$PREFIX"
trap cleanup EXIT
trap 'exit 130' INT TERM
if [ ! -f "$BUILD/wineprefix/.halvora-booted" ]; then
  echo "installer-prefix: no booted prefix in $BUILD (wine-session.sh start $BUILD)" >&2
  exit 1
fi
cp -a --reflink=auto "$BUILD/wineprefix" "$PREFIX"
bash "$SESSION" serve "$BUILD"
bash "$SESSION" run "$BUILD" "$@"
