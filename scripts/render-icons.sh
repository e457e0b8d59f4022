#!/bin/sh
# Renders the hicolor PNG icons from data/icons/hicolor/scalable/apps/org.kelbrin.Sonvero.svg
# with rsvg-convert (librsvg2-bin). Run by hand after changing the SVG; the PNGs are committed,
# so a build never draws them. 32x32 is left alone: it is the window's own 16-colour picture,
# which the app tests compare with the drawing in src/ui/pictures.cpp.
set -eu
icons=$(cd "$(dirname "$0")/../data/icons/hicolor" && pwd)
svg="$icons/scalable/apps/org.kelbrin.Sonvero.svg"
command -v rsvg-convert >/dev/null 2>&1 || { echo "render-icons: rsvg-convert is not installed (librsvg2-bin)" >&2; exit 3; }
for size in 16 22 24 48 64 128 256; do
    mkdir -p "$icons/${size}x$size/apps"
    rsvg-convert -w "$size" -h "$size" "$svg" -o "$icons/${size}x$size/apps/org.kelbrin.Sonvero.png"
done
