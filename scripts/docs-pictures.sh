#!/usr/bin/env bash
# The README's pictures of the Linux program, taken from the program itself in the X session
# that runs it (the desktop stage's: a window manager on DISPLAY): Skyfon_RDS_2006 on the
# simulated card with a notification area (trayer) at the top right. Each picture is taken once
# the window shows what it is of, and checked:
#   window-2006-labelled.png  the window with its options and RDS panel open, numbered callouts on
#                             its controls (scripts/label-window.sh; the README's legend)
#   options-2006.png          the window with the options open and the RDS panel closed
#   tray-2006.png             the notification area with the program's icon and its hint (the
#                             frequency), the window minimised into it
# A double click on the tray icon must bring the window back, and closing it must end the
# program. docs/ keeps a copy of each picture (copy them there when the window changes).
# Ends with the line "pictures: N passed, N failed".
#
# Usage: scripts/docs-pictures.sh <build folder> <output folder>   (DISPLAY set, a window manager
#        running; the desktop stage, scripts/ci-desktop.sh, runs it)
set -uo pipefail
cd "$(dirname "$0")/.."
src=$PWD
. scripts/x-session.sh
build=$(realpath -m "${1:?build folder}")
out=$(realpath -m "${2:?output folder}")
exe=$build/ui/main/Skyfon_RDS_2006

passed=0
failed=0
fail() {
  echo "docs-pictures: $*" >&2
  echo "pictures: $passed passed, $((failed + 1)) failed"
  exit 1
}
[ -n "${DISPLAY:-}" ] || fail "no DISPLAY"
[ -x "$exe" ] || fail "no $exe: build it first"
for tool in trayer xdotool xwininfo import convert identify; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done
mkdir -p "$out" || fail "cannot make $out"

tmp=$(mktemp -d)
tray_pid=""
prog_pid=""
cleanup() {
  [ -n "$prog_pid" ] && alive "$prog_pid" && kill -KILL "$prog_pid" 2>/dev/null
  [ -n "$tray_pid" ] && kill "$tray_pid" 2>/dev/null && wait "$tray_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

# wait_for SECONDS COMMAND...: until the command succeeds (each wait ends with its event; the
# bound is for a program that never gets there).
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}
visible_window() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1; }
has_window() { [ -n "$(visible_window "$1")" ]; }
no_window() { [ -z "$(visible_window "$1")" ]; }
geometry_of() { xwininfo -id "$1" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }'; }
size_is() { [ "$(geometry_of "$1")" = "$2" ]; }
click_at() { xdotool mousemove --window "$1" "$2" "$3" click 1; }
tray_window() { xdotool search --onlyvisible --class trayer 2>/dev/null | head -n 1; }
has_tray() { [ -n "$(tray_window)" ]; }

# The notification area first: the program looks for one when it starts.
trayer --edge top --align right --widthtype request --height 24 --SetDockType true \
  --SetPartialStrut false --expand true --transparent false >"$tmp/trayer.log" 2>&1 &
tray_pid=$!
wait_for 30 has_tray || fail "the notification area did not come up: $(tr '\n' ' ' <"$tmp/trayer.log")"

# The program on the simulated card with settings that show every LED lit and a filled panel.
home=$tmp/home
mkdir -p "$home/config/Velmora" "$home/run"
chmod 700 "$home/run"
printf '%s\n' "[v2.0]" "Freq=99.800MHz" "PowerOn=Yes" "Power=7" "Stereo=Yes" "Rds=Yes" \
  "PS=ON AIR" "RT=Morning show with the news at seven" "PTY=10" "TP=1" "MS=1" "PIC=2" "PIA=2" \
  "PIP=30" >"$home/config/Velmora/Skyfon ULTRA.ini"
trace=$tmp/trace.txt
: >"$trace"
env -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS HOME="$home" XDG_CONFIG_HOME="$home/config" \
  XDG_RUNTIME_DIR="$home/run" SKYFON_DRIVER=sim SKYFON_SIM_CARD=io SKYFON_SIM_TRACE="$trace" \
  "$exe" >"$tmp/program.log" 2>&1 &
prog_pid=$!
wait_for 120 first_activation_done "$trace" ||
  fail "no first activation in the card's trace: $(tail -n 5 "$tmp/program.log" | tr '\n' ' ')"
caption="^Skyfon 2006"
wait_for 60 has_window "$caption" || fail "no window"
win=$(visible_window "$caption")
xdotool windowactivate --sync "$win" >/dev/null 2>&1
# Places of the window's design (ui/main/unMain_design.cpp): the RDS LED (144, 8, 57 x 25) and the
# arrow (200, 8, 33 x 25). The compact window is 235 x 160 inside its frame, with the options
# 392 wide, 340 high with the RDS panel (ui/main/window_design.hpp), its client area 4 pixels
# less each way as the design's frame takes them.
rds_x=172 rds_y=20 arrow_x=216 arrow_y=20
compact=$(geometry_of "$win")
# A picture of the client area once its size is the expected one; the mouse out of the way.
shoot() {  # shoot <window> <file>
  xdotool mousemove 0 700
  import -window "$1" "$2" 2>"$tmp/import.log" && [ -s "$2" ]
}

# 1. Options and RDS panel open: the labelled window.
click_at "$win" "$arrow_x" "$arrow_y"
opened() { [ "$(geometry_of "$win")" != "$compact" ] && [ "$(geometry_of "$win" | cut -dx -f2)" -ge 300 ]; }
check "the arrow opens the options and the RDS panel" wait_for 30 opened
labelled() {
  shoot "$win" "$tmp/open.png" || return 1
  bash "$src/scripts/label-window.sh" "$tmp/open.png" "$out/window-2006-labelled.png"
}
check "window-2006-labelled.png: the window with numbered controls" labelled

# 2. The options alone: the arrow closes, the RDS LED goes out, the arrow opens the options only.
click_at "$win" "$arrow_x" "$arrow_y"
closed() { [ "$(geometry_of "$win")" = "$compact" ]; }
wait_for 30 closed
click_at "$win" "$rds_x" "$rds_y"
rds_off() { grep -qx 'Rds=No' "$home/config/Velmora/Skyfon ULTRA.ini"; }
wait_for 30 rds_off
click_at "$win" "$arrow_x" "$arrow_y"
options_only() {
  local g
  g=$(geometry_of "$win")
  [ "$g" != "$compact" ] && [ "${g#*x}" = "${compact#*x}" ]
}
check "with the RDS LED out the arrow opens the options only" wait_for 30 options_only
check "options-2006.png: the options panel" shoot "$win" "$out/options-2006.png"

# 3. The tray: minimised, the window goes into the notification area; the icon's hint names the
# frequency.
xdotool windowminimize "$win"
check "minimised, the window goes into the tray" wait_for 30 no_window "$caption"
tray=$(tray_window)
read -r tx ty tw th < <(xwininfo -id "$tray" |
  awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
       /Width:/ { w = $2 } /Height:/ { h = $2 } END { print x, y, w, h }')
# The program's icon is the last one the area took, at its right end.
icon_x=$((tx + tw - th / 2)) icon_y=$((ty + th / 2))
x0=$((tx + tw - 320))
[ "$x0" -ge 0 ] || x0=0
region() { import -window root -crop "320x80+$x0+0" +repage "$1" 2>"$tmp/import.log"; }
region "$tmp/tray-before.png"
# The hint is drawn once the mouse rests on the icon: the corner of the screen changes.
xdotool mousemove "$icon_x" "$icon_y"
hint_shown() {
  region "$tmp/tray.png" && ! cmp -s <(convert "$tmp/tray.png" rgb:-) <(convert "$tmp/tray-before.png" rgb:-)
}
tray_picture() {
  wait_for 10 hint_shown || { echo "no hint over the tray icon"; return 1; }
  # The hint may fade in: the picture is taken once two looks at the corner agree.
  cp "$tmp/tray.png" "$tmp/tray-last.png"
  steady() {
    region "$tmp/tray.png" && cmp -s <(convert "$tmp/tray.png" rgb:-) <(convert "$tmp/tray-last.png" rgb:-) ||
      { cp "$tmp/tray.png" "$tmp/tray-last.png"; return 1; }
  }
  wait_for 10 steady
  convert "$tmp/tray.png" -filter point -resize 200% "$out/tray-2006.png"
}
check "tray-2006.png: the icon in the notification area with its hint" tray_picture
xdotool mousemove "$icon_x" "$icon_y" click --repeat 2 --delay 80 1
check "a double click on the tray icon brings the window back" wait_for 30 has_window "$caption"

# The pictures are of the window as designed: the options 392 and 340 high at twice the size.
sizes() {
  local s
  s=$(identify -format '%wx%h' "$out/window-2006-labelled.png")
  [ "${s%x*}" -ge 760 ] && [ "${s#*x}" -ge 600 ] || { echo "window-2006-labelled.png is $s"; return 1; }
}
check "the labelled window is the whole window at twice its size" sizes

win=$(visible_window "$caption")
xdotool windowactivate --sync "$win" >/dev/null 2>&1
xdotool key --clearmodifiers alt+F4
ended() { ! alive "$prog_pid"; }
check "closing the window ends the program" wait_for 30 ended
wait "$prog_pid" 2>/dev/null
prog_pid=""

echo "pictures: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
