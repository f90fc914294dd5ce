#!/usr/bin/env bash
# Draws Quornvale's application icon with ImageMagick: a speech bubble in the page's accent colour
# on its dark panel, holding the bars of a voice. The PNGs beside this script are its output and
# are kept in the repository; run it again after changing the drawing.
set -euo pipefail
cd "$(dirname "$0")"
master=$(mktemp --suffix=.png)
trap 'rm -f "$master"' EXIT

# Drawn at 1024 px; every size is scaled down from it.
convert -size 1024x1024 xc:none \
  -fill '#10151e' -stroke '#2b3647' -strokewidth 16 -draw 'roundrectangle 64,64 960,960 208,208' \
  -stroke none -fill '#4da3ff' \
  -draw 'roundrectangle 176,224 848,712 168,168' \
  -draw 'polygon 288,640 256,864 472,700' \
  -fill '#04101c' \
  -draw 'roundrectangle 264,424 328,512 32,32' \
  -draw 'roundrectangle 372,360 436,576 32,32' \
  -draw 'roundrectangle 480,304 544,632 32,32' \
  -draw 'roundrectangle 588,376 652,560 32,32' \
  -draw 'roundrectangle 696,432 760,504 32,32' \
  "$master"

for out in 32x32:32x32.png 128x128:128x128.png 256x256:128x128@2x.png; do
  convert "$master" -filter Lanczos -resize "${out%%:*}" -strip -define png:exclude-chunks=date,time "PNG32:${out#*:}"
done
