#!/usr/bin/env bash
# Renders the PNG and ICO files from the SVG sources (needs librsvg2-bin and icoutils).
set -euo pipefail
cd "$(dirname "$0")"
rsvg-convert -w 32 -h 32 icon-small.svg -o 32x32.png
rsvg-convert -w 128 -h 128 icon.svg -o 128x128.png
rsvg-convert -w 512 -h 512 icon.svg -o icon.png
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
rsvg-convert -w 16 -h 16 icon-small.svg -o "$tmp/16.png"
rsvg-convert -w 24 -h 24 icon-small.svg -o "$tmp/24.png"
cp 32x32.png "$tmp/32.png"
for s in 48 64 256; do rsvg-convert -w $s -h $s icon.svg -o "$tmp/$s.png"; done
# Order of the images inside the icon: 32, 16, 24, 48, 64, 256; the largest stays PNG-compressed.
icotool -c -o icon.ico "$tmp/32.png" "$tmp/16.png" "$tmp/24.png" "$tmp/48.png" "$tmp/64.png" -r "$tmp/256.png"
