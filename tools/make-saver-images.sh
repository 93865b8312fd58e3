#!/usr/bin/env bash
# Draws the screensaver module's preview picture (152 x 112 JPEG) and its icon
# into saver/resources/. Needs ImageMagick's convert. The picture has plain areas
# whose colours the preview tests look for: a night-blue sky at the top, a golden
# disc in the middle and green hills along the bottom.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/saver/resources
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

convert -size 152x112 gradient:'#0b1d4a-#2a2468' \
  -fill '#f2c14e' -draw 'circle 76,50 76,24' \
  -fill '#1f7a4a' -draw 'polygon 0,112 0,90 30,82 60,90 95,80 125,88 152,82 152,112' \
  -fill '#ffffff' -draw 'circle 22,16 22,18' -draw 'circle 128,22 128,24' -draw 'circle 110,10 110,12' \
  "$tmp/picture.png"
convert "$tmp/picture.png" -strip -sampling-factor 1x1 -quality 95 "$out/preview.jpg"

convert -size 48x48 xc:'#0b1d4a' \
  -fill '#f2c14e' -draw 'circle 24,22 24,8' \
  -fill '#1f7a4a' -draw 'polygon 0,48 0,36 16,32 32,37 48,33 48,48' \
  "$tmp/icon48.png"
convert "$tmp/icon48.png" \( -clone 0 -resize 32x32 \) \( -clone 0 -resize 16x16 \) "$out/veloran.ico"
echo "$out/preview.jpg"
echo "$out/veloran.ico"
