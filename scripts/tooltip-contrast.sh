#!/usr/bin/env bash
# A tooltip as the user sees it: the pointer is moved onto a control of a window with real input
# events until the control's tooltip shows, the tooltip is photographed from the screen, and the
# contrast of its text against its background is measured from the pixels (WCAG's contrast ratio
# of relative luminances).
#
# Usage: scripts/tooltip-contrast.sh <window id> <x> <y> <screenshot.png> [minimum ratio, 4.5]
#   <x> <y>: a place of the control in the window's client area. DISPLAY is the X server.
# Prints one line: "contrast R: text #rrggbb on #rrggbb (WxH tooltip)". Exits 0 when R reaches
# the minimum, 1 when it does not, 2 when no tooltip showed within 120 s, was not drawn within
# 60 s more, or held no text.
#
# The tooltip is the top-level window that did not exist before the pointer came and is then
# viewable, small, and not managed by the window manager (override-redirect), as tooltips of X and
# of Wine are. Its background is the colour most of its inner pixels have; its text's colour is the
# colour of its strokes' cores, taken as the pixel ranked tenth in contrast to the background
# (a few stray pixels do not count, a thin antialiased stroke counts as drawn).
set -uo pipefail
[ $# -ge 4 ] || { echo "usage: scripts/tooltip-contrast.sh <window id> <x> <y> <screenshot.png> [minimum]" >&2; exit 2; }
win=$1 x=$2 y=$3 shot=$4 minimum=${5:-4.5}
for tool in xdotool xwininfo import convert python3; do
  command -v "$tool" >/dev/null || { echo "tooltip-contrast: $tool is not installed" >&2; exit 2; }
done

# The ids of the top-level windows, mapped or not (one request).
children() { xwininfo -root -children 2>/dev/null | sed -n -E 's/^ +(0x[0-9a-f]+) .*/\1/p'; }
# tooltip_among <ids before>: the geometry "W H X Y" of a window that is new since then, viewable,
# small and override-redirect.
tooltip_among() {
  local before=" $1 " id info w h
  for id in $(children); do
    [[ $before == *" $id "* ]] && continue
    info=$(xwininfo -id "$id" 2>/dev/null) || continue
    grep -q 'Map State: IsViewable' <<<"$info" || continue
    grep -q 'Override Redirect State: yes' <<<"$info" || continue
    w=$(sed -n 's/^ *Width: //p' <<<"$info"); h=$(sed -n 's/^ *Height: //p' <<<"$info")
    [ "${w:-0}" -ge 16 ] && [ "${h:-0}" -ge 8 ] && [ "${h:-0}" -le 120 ] || continue
    echo "$w $h $(sed -n 's/^ *Absolute upper-left X: *//p' <<<"$info") $(sed -n 's/^ *Absolute upper-left Y: *//p' <<<"$info")"
    return 0
  done
  return 1
}

# Away from the control first, so that coming onto it is a real entry. The windows there before
# the pointer comes are passed over (a tooltip window is made when the tooltip first shows).
xdotool mousemove --window "$win" 2 2
sleep 0.3
before=$(children | tr '\n' ' ')
geometry=
until_=$((SECONDS + 120))
while [ "$SECONDS" -lt "$until_" ]; do
  xdotool mousemove --window "$win" "$x" "$y" mousemove_relative 1 0
  # The toolkit shows a tooltip once the pointer rests on the control for a moment: looked for
  # while it rests (3 s), then the pointer comes again.
  rest_until=$((SECONDS + 3))
  while [ "$SECONDS" -lt "$rest_until" ]; do
    sleep 0.2
    geometry=$(tooltip_among "$before") && break
  done
  [ -n "$geometry" ] && break
  xdotool mousemove --window "$win" 2 2
  sleep 0.3
done
[ -n "$geometry" ] || { echo "tooltip-contrast: no tooltip showed at $x,$y of window $win within 120 s" >&2; exit 2; }
read -r w h tx ty <<<"$geometry"

# drawn <png>: whether the picture is a drawn tooltip: one colour, its background, covers at
# least half of it inside the frame. A window that is mapped but not painted yet shows what lies
# beneath it (under Wine in the QEMU machine, for seconds: the window's gradient, which would
# pass for white text on a dark tooltip).
drawn() {
  convert "$1" -depth 8 rgb:- | python3 -c '
import sys
from collections import Counter
w, h = int(sys.argv[1]), int(sys.argv[2])
data = sys.stdin.buffer.read()
inner = [data[3 * (y * w + x):3 * (y * w + x) + 3] for y in range(2, h - 2) for x in range(2, w - 2)]
sys.exit(0 if inner and Counter(inner).most_common(1)[0][1] * 2 >= len(inner) else 1)
' "$w" "$h"
}
# As shown: the screen's pixels where the tooltip is, once it is drawn and two pictures in a row
# are alike (it may fade in or still be drawing); for at most 60 s.
last=
shown=
until_=$((SECONDS + 60))
while [ "$SECONDS" -lt "$until_" ]; do
  import -window root -crop "${w}x${h}+${tx}+${ty}" +repage "$shot" 2>/dev/null
  now=$(md5sum <"$shot")
  if [ "$now" = "$last" ] && drawn "$shot"; then shown=1; break; fi
  last=$now
  sleep 0.2
done
[ -n "$shown" ] || { echo "tooltip-contrast: the tooltip at ${tx},${ty} (${w}x${h}) was not drawn within 60 s (picture in $shot)" >&2; exit 2; }

# The pointer leaves the control, and the tooltip goes.
xdotool mousemove --window "$win" 2 2

convert "$shot" -depth 8 ppm:- | python3 -c '
import sys
from collections import Counter
data = sys.stdin.buffer.read()
# P6 header: magic, width, height, maximum, then the pixels.
fields, pos = [], 0
while len(fields) < 4:
    while data[pos:pos + 1].isspace(): pos += 1
    start = pos
    while not data[pos:pos + 1].isspace(): pos += 1
    fields.append(data[start:pos])
pos += 1
w, h = int(fields[1]), int(fields[2])
pixels = data[pos:pos + 3 * w * h]
def at(x, y):
    i = 3 * (y * w + x)
    return tuple(pixels[i:i + 3])
def lum(c):
    c = [v / 255 for v in c]
    c = [v / 12.92 if v <= 0.03928 else ((v + 0.055) / 1.055) ** 2.4 for v in c]
    return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]
def ratio(a, b):
    la, lb = sorted((lum(a), lum(b)))
    return (lb + 0.05) / (la + 0.05)
# Inside the frame: two pixels in from each edge.
inner = [at(x, y) for y in range(2, h - 2) for x in range(2, w - 2)]
if not inner:
    print("tooltip-contrast: the tooltip is too small to measure", file=sys.stderr); sys.exit(2)
background = Counter(inner).most_common(1)[0][0]
ranked = sorted(inner, key=lambda c: ratio(c, background), reverse=True)
ink = [c for c in ranked if ratio(c, background) > 1.5]
if len(ink) < 20:
    print("tooltip-contrast: no text in the tooltip", file=sys.stderr); sys.exit(2)
text = ranked[9]
r = ratio(text, background)
hexa = lambda c: "#%02x%02x%02x" % c
print("contrast %.2f: text %s on %s (%dx%d tooltip)" % (r, hexa(text), hexa(background), w, h))
sys.exit(0 if r >= float(sys.argv[1]) else 1)
' "$minimum"
