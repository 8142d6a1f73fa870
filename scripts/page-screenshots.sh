#!/usr/bin/env bash
# page-screenshots.sh <x86-64 build folder> - the "pages" pictures of scripts/pictures.sh.
exec bash "$(dirname "$0")/pictures.sh" "${1:?the x86-64 build folder}" pages
