#!/usr/bin/env bash
# Renders the icon's PNG sizes for the hicolor theme from its SVG, into
# dist/icons/NxN/ (committed, so building needs no renderer). Run after
# changing dist/icons/org.vimbrel.Vimbrel.svg; needs librsvg2-bin.
set -euo pipefail
cd "$(dirname "$0")/../dist/icons"
for size in 16 24 32 48 64 128 256; do
  mkdir -p "${size}x${size}"
  rsvg-convert -w "$size" -h "$size" org.vimbrel.Vimbrel.svg -o "${size}x${size}/org.vimbrel.Vimbrel.png"
done
