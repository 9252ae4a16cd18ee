#!/bin/sh
# The picture of the Quake II game information dialog, from the icon library's Quake II icon.
set -e
cd "$(dirname "$0")/.."
convert "icons/art/QUAKE2.ico[0]" -background black -flatten -filter point -resize 32x32 -type truecolor \
  bmp3:roster/art/gameinfo_quake2.bmp
