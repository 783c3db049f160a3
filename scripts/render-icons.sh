#!/usr/bin/env bash
# Renders the program icon from its one source, packaging/icons/skyfon-rds.svg: the PNG sizes of
# the hicolor theme that menus use (packaging/icons/<N>/skyfon-rds.png) and the multi-size Windows
# icon ui/main/skyfon.ico. The results are committed, so the build needs no renderer; run this
# after changing the SVG. Needs rsvg-convert and icotool (scripts/install-deps.sh icons).
set -euo pipefail
cd "$(dirname "$0")/.."

for tool in rsvg-convert icotool; do
  command -v "$tool" > /dev/null ||
    { echo "render-icons: $tool is missing (bash scripts/install-deps.sh icons)" >&2; exit 1; }
done

svg=packaging/icons/skyfon-rds.svg
png_sizes=(16 22 24 32 48 64 128 256)   # the hicolor sizes
ico_sizes=(16 24 32 48)                 # plus 256, stored as PNG inside the .ico

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for n in "${png_sizes[@]}"; do
  mkdir -p "packaging/icons/$n"
  rsvg-convert --width "$n" --height "$n" --format png "$svg" --output "packaging/icons/$n/skyfon-rds.png"
done
ico_inputs=()
for n in "${ico_sizes[@]}"; do ico_inputs+=("packaging/icons/$n/skyfon-rds.png"); done
icotool --create --output ui/main/skyfon.ico "${ico_inputs[@]}" --raw=packaging/icons/256/skyfon-rds.png
icotool --list ui/main/skyfon.ico
