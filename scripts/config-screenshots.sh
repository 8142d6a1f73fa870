#!/usr/bin/env bash
# config-screenshots.sh <x86-64 build folder> - the "config" pictures of scripts/pictures.sh.
exec bash "$(dirname "$0")/pictures.sh" "${1:?the x86-64 build folder}" config
