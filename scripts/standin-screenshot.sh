#!/usr/bin/env bash
# standin-screenshot.sh <x86-64 build folder> <picture.png> [stand-in arguments] - the "standin"
# picture of scripts/pictures.sh: the whole screen with the stand-in and the plug-in.
BUILD=${1:?the x86-64 build folder}
shift
exec bash "$(dirname "$0")/pictures.sh" "$BUILD" standin "$@"
