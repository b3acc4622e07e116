#!/usr/bin/env bash
# Saves pictures of the windows for a person to look at. Runs the tests named
# "Screenshot" of every test program under Xvfb (the xcb platform with the real fonts);
# each writes its PNG files into the output folder.
#   scripts/screenshot.sh [BUILD_DIR] [OUTPUT_DIR]     (defaults: build, screenshots)
set -euo pipefail
build=${1:-build}
out=$(realpath -m "${2:-screenshots}")
mkdir -p "$out"
for program in "$build"/tests/*/test_*; do
    [ -f "$program" ] && [ -x "$program" ] || continue
    PELLORANTI_SCREENSHOT_DIR=$out QT_QPA_PLATFORM=xcb \
        xvfb-run -a -s "-screen 0 1280x1024x24" "$program" --gtest_filter='*.Screenshot*' \
        >/dev/null
done
ls -1 "$out"/*.png
