#!/usr/bin/env bash
# The README's pictures of the Linux programs, taken from the programs themselves in the X session
# that runs them (the desktop stage's: a window manager on DISPLAY), on the simulated card with a
# notification area (trayer) at the top right. Each picture is taken once the window shows what it
# is of, and checked:
#   window-2005.png, window-2006.png  each program's window with its options and RDS panel open
#                             (also the AppStream screenshots, docs/packaging.md)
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

passed=0
failed=0
fail() {
  echo "docs-pictures: $*" >&2
  echo "pictures: $passed passed, $((failed + 1)) failed"
  exit 1
}
[ -n "${DISPLAY:-}" ] || fail "no DISPLAY"
for gen in 2005 2006; do
  [ -x "$build/ui/main/Skyfon_RDS_$gen" ] || fail "no $build/ui/main/Skyfon_RDS_$gen: build it first"
done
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

# Places of the window's design (ui/main/unMain_design.cpp): the RDS LED (144, 8, 57 x 25) and the
# arrow (200, 8, 33 x 25).
rds_x=172 rds_y=20 arrow_x=216 arrow_y=20
# A picture of the client area; the mouse out of the way.
shoot() {  # shoot <window> <file>
  xdotool mousemove 0 700
  import -window "$1" "$2" 2>"$tmp/import.log" && [ -s "$2" ]
}
ended() { ! alive "$prog_pid"; }
# start_program <gen>: the program on the simulated card with settings that show the LEDs lit and
# a filled panel, its window in front (win, compact: its size as it starts, home: its folder).
start_program() {
  local gen=$1
  home=$tmp/home-$gen
  mkdir -p "$home/config/Velmora" "$home/run"
  chmod 700 "$home/run"
  printf '%s\n' "[v2.0]" "Freq=99.800MHz" "PowerOn=Yes" "Power=7" "Stereo=Yes" "Rds=Yes" \
    "PS=ON AIR" "RT=Morning show with the news at seven" "PTY=10" "TP=1" "MS=1" "PIC=2" "PIA=2" \
    "PIP=30" >"$home/config/Velmora/Skyfon ULTRA.ini"
  trace=$tmp/trace-$gen.txt
  : >"$trace"
  env -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS HOME="$home" XDG_CONFIG_HOME="$home/config" \
    XDG_RUNTIME_DIR="$home/run" SKYFON_DRIVER=sim SKYFON_SIM_CARD=io SKYFON_SIM_TRACE="$trace" \
    "$build/ui/main/Skyfon_RDS_$gen" >"$tmp/program-$gen.log" 2>&1 &
  prog_pid=$!
  wait_for 120 first_activation_done "$trace" ||
    fail "$gen: no first activation in the card's trace: $(tail -n 5 "$tmp/program-$gen.log" | tr '\n' ' ')"
  caption="^Skyfon $gen"
  wait_for 60 has_window "$caption" || fail "$gen: no window"
  win=$(visible_window "$caption")
  xdotool windowactivate --sync "$win" >/dev/null 2>&1
  compact=$(geometry_of "$win")
}
close_program() {
  win=$(visible_window "$caption")
  xdotool windowactivate --sync "$win" >/dev/null 2>&1
  xdotool key --clearmodifiers alt+F4
  check "$1: closing the window ends the program" wait_for 30 ended
  alive "$prog_pid" && kill -KILL "$prog_pid"
  wait "$prog_pid" 2>/dev/null
  prog_pid=""
}
opened() { [ "$(geometry_of "$win")" != "$compact" ] && [ "$(geometry_of "$win" | cut -dx -f2)" -ge 300 ]; }

# The 2005 program: its window with the options and RDS panel open (the AppStream screenshot).
start_program 2005
click_at "$win" "$arrow_x" "$arrow_y"
check "2005: the arrow opens the options and the RDS panel" wait_for 30 opened
check "window-2005.png: the 2005 window" shoot "$win" "$out/window-2005.png"
close_program 2005

# The 2006 program: all four pictures.
start_program 2006
# 1. Options and RDS panel open: the window as it is, and labelled.
click_at "$win" "$arrow_x" "$arrow_y"
check "the arrow opens the options and the RDS panel" wait_for 30 opened
check "window-2006.png: the 2006 window" shoot "$win" "$out/window-2006.png"
check "window-2006-labelled.png: the window with numbered controls" \
  bash "$src/scripts/label-window.sh" "$out/window-2006.png" "$out/window-2006-labelled.png"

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

close_program 2006

echo "pictures: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
