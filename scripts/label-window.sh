#!/usr/bin/env bash
# Draws numbered callouts on a picture of the window's client area with its options and RDS panel
# open (as scripts/docs-pictures.sh and the Windows-program stage take it), for the README's
# legend: the picture is doubled in size (each pixel four, so the controls stay crisp) and each
# control gets a yellow disc with its number at its top-left corner. The places are the window
# design's (ui/main/unMain_design.cpp); the README lists the same numbers.
#
# Usage: scripts/label-window.sh <picture> <labelled picture>
# Needs ImageMagick's convert and the DejaVu fonts (both in the desktop and windows-app sets of
# scripts/install-deps.sh).
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: scripts/label-window.sh <picture> <labelled picture>" >&2; exit 2; }
in=$1
out=$2

# number x y: a control's top-left corner in the design (client coordinates).
callouts=(
  "1 8 8"       # Power
  "2 80 8"      # Stereo
  "3 144 8"     # RDS
  "4 200 8"     # the arrow: options and RDS panel
  "5 16 56"     # frequency display
  "6 16 88"     # the four tuning buttons
  "7 192 56"    # power bar
  "8 232 8"     # Shut down at exit
  "9 232 38"    # Start at login / Start with Windows
  "10 232 68"   # To tray at start
  "11 232 98"   # banner
  "12 351 96"   # colour boxes
  "13 40 152"   # PS
  "14 40 176"   # RT
  "15 48 204"   # PTY
  "16 296 204"  # country code
  "17 112 236"  # area coverage
  "18 296 236"  # programme reference
  "19 56 268"   # TP
  "20 208 268"  # music/speech
  "21 288 272"  # Update RDS
)

size=$(identify -format '%wx%h' "$in")
# A picture without the RDS panel has no place for the numbers below the options.
[ "${size#*x}" -ge 300 ] || { echo "label-window: $in ($size) does not show the RDS panel" >&2; exit 1; }

draw=()
for c in "${callouts[@]}"; do
  read -r n x y <<<"$c"
  cx=$((2 * x)) cy=$((2 * y))
  # A disc of radius 10 with a dark ring, its centre on the corner (kept inside the picture).
  [ "$cx" -ge 11 ] || cx=11
  [ "$cy" -ge 11 ] || cy=11
  draw+=(-fill '#ffe600' -stroke '#202020' -strokewidth 2 -draw "circle $cx,$cy $((cx + 10)),$cy")
  draw+=(-fill '#000000' -stroke none -annotate "+$((cx - (n >= 10 ? 8 : 4)))+$((cy + 5))" "$n")
done
convert "$in" -filter point -resize 200% -font DejaVu-Sans-Bold -pointsize 13 "${draw[@]}" "$out"
