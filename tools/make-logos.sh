#!/usr/bin/env bash
# Makes the player's start-up logos and its icon with ImageMagick:
#   resources/veloran_logo_sc.jpg, resources/veloran_logo_wp.jpg (600 x 665)
#   resources/Veloran.ico (16, 32, 48 and 256 pixels)
# A night sky fading to black at the edges (the logo is drawn on black), a
# crescent moon over a calm horizon, the product's name and the mode below it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/resources
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

W=600 H=665

# Stars at fixed places: a small linear congruential generator keeps them the same on every run.
awk -v w=$W -v h=$H 'BEGIN {
  s = 12345
  for (i = 0; i < 140; i++) {
    s = (s * 1103515245 + 12345) % 2147483648; x = s % w
    s = (s * 1103515245 + 12345) % 2147483648; y = s % int(h * 0.62)
    s = (s * 1103515245 + 12345) % 2147483648; r = (s % 100) < 12 ? 1.6 : ((s % 100) < 45 ? 1.0 : 0.6)
    s = (s * 1103515245 + 12345) % 2147483648; g = 150 + s % 106
    printf "fill rgb(%d,%d,255) circle %d,%d %.1f,%d\n", g, g, x, y, x + r, y
  }
}' > "$work/stars.mvg"

# Sky: deep blue at the middle, black at the rim.
convert -size ${W}x${H} radial-gradient:'#1b2f5e'-'#000000' \
  -sigmoidal-contrast 3,40% "$work/sky.png"
convert "$work/sky.png" -draw "$(cat "$work/stars.mvg")" "$work/sky-stars.png"

# A soft glow behind the moon, then the crescent: a bright disc with a sky-coloured disc over it.
convert -size ${W}x${H} xc:none \
  -fill 'rgba(150,180,255,0.35)' -draw "circle 300,215 300,120" -blur 0x28 "$work/glow.png"
convert -size ${W}x${H} xc:none -fill '#f4ecd0' -draw "circle 300,215 300,150" "$work/disc.png"
convert -size ${W}x${H} xc:none -fill white -draw "circle 330,195 330,138" "$work/cut.png"
convert "$work/disc.png" "$work/cut.png" -compose DstOut -composite "$work/moon.png"

# Hills: two layers of dark silhouettes along the lower third.
convert -size ${W}x${H} xc:none \
  -fill '#0b1430' -draw "path 'M 0,470 C 120,420 220,440 300,455 C 400,472 500,415 600,440 L 600,665 L 0,665 Z'" \
  -fill '#050a18' -draw "path 'M 0,505 C 140,470 260,500 360,492 C 450,486 530,470 600,488 L 600,665 L 0,665 Z'" \
  "$work/hills.png"

# The name, with a faint glow, and a thin line under it.
convert -size ${W}x${H} xc:none -font DejaVu-Serif -pointsize 74 -kerning 10 \
  -fill 'rgba(140,170,255,0.9)' -gravity north -annotate +0+505 'VELORAN' -blur 0x9 "$work/name-glow.png"
convert -size ${W}x${H} xc:none -font DejaVu-Serif -pointsize 74 -kerning 10 \
  -fill '#eef2ff' -gravity north -annotate +0+505 'VELORAN' \
  -stroke 'rgba(200,215,255,0.6)' -strokewidth 1 -draw "line 180,597 420,597" "$work/name.png"

make_logo() {
  local subtitle=$1 file=$2
  convert -size ${W}x${H} xc:none -font DejaVu-Sans -pointsize 20 -kerning 6 \
    -fill '#b4c4ee' -gravity north -annotate +0+610 "$subtitle" "$work/subtitle.png"
  convert "$work/sky-stars.png" "$work/glow.png" -composite "$work/hills.png" -composite \
    \( -size ${W}x${H} radial-gradient:white-black -level 0%,60% \) -compose multiply -composite \
    -compose over "$work/moon.png" -composite "$work/name-glow.png" -composite "$work/name.png" -composite \
    "$work/subtitle.png" -composite -strip -quality 92 "$out/$file"
}

make_logo 'SCREENSAVER' veloran_logo_sc.jpg
make_logo 'ANIMATED WALLPAPER' veloran_logo_wp.jpg

# Icon: the crescent on a round night sky.
convert -size 256x256 xc:none \
  -fill '#14244d' -draw "circle 128,128 128,6" \
  -fill '#f4ecd0' -draw "circle 128,128 128,40" \
  -fill '#14244d' -draw "circle 160,106 160,44" \
  -fill '#dfe8ff' -draw "circle 70,80 73,80" -draw "circle 190,190 192,190" -draw "circle 96,196 98,196" \
  "$work/icon.png"
convert "$work/icon.png" -define icon:auto-resize=256,48,32,16 "$out/Veloran.ico"
echo "wrote $out/veloran_logo_sc.jpg $out/veloran_logo_wp.jpg $out/Veloran.ico"
