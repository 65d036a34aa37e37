#!/usr/bin/env bash
# Renders the PNG and ICO files from the SVG sources (needs librsvg2-bin and icoutils).
set -euo pipefail
cd "$(dirname "$0")"
# The small drawing holds up at 32 pixels and below; the window and the desktop get every size of the folder.
for s in 16 32; do rsvg-convert -w $s -h $s icon-small.svg -o ${s}x${s}.png; done
for s in 48 64 128 256; do rsvg-convert -w $s -h $s icon.svg -o ${s}x${s}.png; done
rsvg-convert -w 512 -h 512 icon.svg -o icon.png
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
rsvg-convert -w 24 -h 24 icon-small.svg -o "$tmp/24.png"
for s in 16 32 48 64 256; do cp ${s}x${s}.png "$tmp/$s.png"; done
# Order of the images inside the icon: 32, 16, 24, 48, 64, 256; the largest stays PNG-compressed.
icotool -c -o icon.ico "$tmp/32.png" "$tmp/16.png" "$tmp/24.png" "$tmp/48.png" "$tmp/64.png" -r "$tmp/256.png"
