#!/usr/bin/env bash
# Renders the application icon's SVG source into the hicolor PNG sizes (rsvg-convert, librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 24 32 48 64 128 256; do
    rsvg-convert -w "$size" -h "$size" pelloranti.svg -o "pelloranti-$size.png"
done
