#!/usr/bin/env bash
# Draws the viewer's button icons (48 x 48 PNG, shown at 24 x 24) with ImageMagick.
set -euo pipefail
cd "$(dirname "$0")"
ink='#3a3a3a'
lens=(-stroke "$ink" -strokewidth 4 -fill none -draw "circle 20,20 20,7"
      -strokewidth 7 -draw "line 30,30 42,42")
convert -size 48x48 xc:none "${lens[@]}" -strokewidth 4 -draw "line 13,20 27,20" \
    -draw "line 20,13 20,27" zoom-in.png
convert -size 48x48 xc:none "${lens[@]}" -strokewidth 4 -draw "line 13,20 27,20" zoom-out.png
# Paging: a triangle pointing back (previous page) or on (next page).
convert -size 48x48 xc:none -fill "$ink" -stroke none -draw "polygon 32,8 32,40 12,24" page-down.png
convert -size 48x48 xc:none -fill "$ink" -stroke none -draw "polygon 16,8 16,40 36,24" page-up.png
