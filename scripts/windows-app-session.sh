#!/usr/bin/env bash
# The runs of the Windows-program stage (scripts/ci-windows-app.sh), each in an X session of its
# own (Xvfb and openbox) and driven with real input events. Two modes:
#
#   windows-app-session.sh linux <reference folder>
#     The reference: the Linux programs of the same sources (build-ci, built beforehand) on the
#     simulated card, started from the settings below in their INI file: first activation, a
#     click on "Update RDS", --status from a second start, then a title by the now-playing file
#     holding letters the card lacks. For each generation the folder gets linux-<gen>.trace (the
#     whole trace), .trace.activation (the trace at the first activation), .trace.update (the
#     trace after "Update RDS"), .trace.now-playing (what the title sent), .trace.status (the
#     --status answer), .trace.tooltip (a tooltip's contrast as shown, with
#     tooltip-<gen>-linux.png), .ini (the settings file the program left), .log and
#     window-<gen>-linux-xvfb.png. Prints no checks; exits 1 with the reason when a program did
#     not run.
#
#   windows-app-session.sh windows <build folder> <reference folder> <output folder>
#     The Windows programs of a cross build under Wine, each generation:
#     - on the simulated card from the same settings (in the registry): the first activation's
#       trace, the trace after a click on "Update RDS", what a now-playing title with letters
#       the card lacks sends (no "?") and the --status answer through the pipe must equal the
#       reference; the settings the Linux program stored must be in the registry
#       view the program uses (and nothing in the other view of a 64-bit prefix); the look the
#       program reports (SKYFON_REPORT_FONTS): sans faces, the button's caption not greyed; a
#       tooltip shown by a real hover, photographed and measured (tooltip-<gen>-windows.png), and
#       the Linux program's the same way (tooltip-<gen>-linux.png in the reference): 4.5:1 or
#       better as drawn;
#     - the console companion (Skyfon_RDS_<gen>.com) through Wine's cmd, as a user types the bare
#       name: --status and a refused command while the window runs; --version, --status, a stray
#       word and a start without a command with no copy running; one-dash words (-off, -h, ...)
#       refused, /? and a --help without Linux's sources; in a console of Wine's default code
#       page (cmd on a terminal), the answers as characters, a PS with accents included;
#     - the real Win32 driver path, where there is no driver: the open-failure box;
#     then the build's installer (scripts/ci-windows-installer.sh, its work folder
#     <output folder>/installer-test). Prints "ok ..." or "FAIL ..." per check and ends with
#     "windows-app-session: N passed, N failed" (the installer's counts included); exits 1 when
#     a check failed.
#     SKYFON_SESSION_PART picks a part of that: "programs" (all but the installer), "installer"
#     (only the installer, in a session of its own: another machine can run it beside the
#     programs' part), or "all" (the default).
#     The Wine flavour follows the build's programs: x86 (the product) runs in a win32 prefix under
#     `wine` (registry view /reg:32), amd64 (the test vehicle) in a win64 prefix under Wine's
#     64-bit loader (/reg:64). The prefix is $WINEPREFIX, else <build folder>/wineprefix, made
#     afresh. The mode needs no build tool and no network, and writes only into the output folder
#     (traces, logs, the screenshots window-<gen>-windows.png and no-driver-<gen>-windows.png),
#     /tmp and the prefix: the sources, the build and the reference may be read-only.
#
# Installs nothing: the packages are the caller's (install-deps.sh windows or windows64, and
# windows-app).
set -uo pipefail
usage() {
  echo "usage: scripts/windows-app-session.sh linux <reference folder>" >&2
  echo "       scripts/windows-app-session.sh windows <build folder> <reference folder> <output folder>" >&2
  exit 2
}
mode=${1:-}
case "$mode" in
  linux) [ $# = 2 ] || usage; ref=$(realpath -m "$2") ;;
  windows)
    [ $# = 4 ] || usage
    bdir=$(realpath -e "$2" 2>/dev/null) || { echo "windows-app-session: no build folder $2" >&2; exit 2; }
    ref=$(realpath -e "$3" 2>/dev/null) || { echo "windows-app-session: no reference folder $3" >&2; exit 2; }
    out=$(realpath -m "$4") ;;
  *) usage ;;
esac
part=${SKYFON_SESSION_PART:-all}
case "$part" in
  all|programs|installer) ;;
  *) echo "windows-app-session: SKYFON_SESSION_PART is all, programs or installer," \
          "not '$part'" >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.." || exit 1
src=$PWD
. scripts/x-session.sh

stage_start=$(date +%s)
stage() { echo "== [windows-app-session +$(( $(date +%s) - stage_start ))s] $*"; }
passed=0
failed=0
finish() {
  echo "windows-app-session: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
}
fail() {  # a step that cannot go on: one line; in the windows mode counted as a failure
  echo "windows-app-session: $*" >&2
  [ "$mode" = windows ] || exit 1
  failed=$((failed + 1))
  finish
}

# --- what the mode needs -----------------------------------------------------------------------
# The settings both programs start from, the same on Linux (an INI file) and Windows (registry).
settings=(
  "Freq=95.000MHz" "PowerOn=Yes" "Power=5" "Stereo=Yes" "Rds=Yes"
  "PS=WINE RDS" "RT=Radiotext from the Windows program" "PTY=10" "TP=1" "MS=1"
  "PIC=2" "PIA=3" "PIP=30"
)
key='HKLM\Software\Velmora\Skyfon ULTRA\v2.0'
linux_exe() { echo "$src/build-ci/ui/main/Skyfon_RDS_$1"; }
tools="Xvfb openbox xdotool xprop xwininfo import convert"
if [ "$mode" = linux ]; then
  for gen in 2005 2006; do
    [ -x "$(linux_exe "$gen")" ] || fail "no $(linux_exe "$gen"): build it first (cmake --preset ci)"
  done
  mkdir -p "$ref" || fail "cannot make $ref"
else
  tools="$tools xclip wineserver winepath python3"
  for gen in 2005 2006; do
    for f in trace trace.activation trace.update trace.status trace.now-playing ini; do
      [ -f "$ref/linux-$gen.$f" ] ||
        fail "no reference $ref/linux-$gen.$f (made by 'scripts/windows-app-session.sh linux $ref')"
    done
  done
  case "$(pe_machine "$bdir/ui/main/Skyfon_RDS_2006.exe")" in
    x86) export WINEARCH=win32; wine=$(command -v wine) || fail "wine is not installed"; view=/reg:32 ;;
    amd64) export WINEARCH=win64; wine=/usr/lib/wine/wine64; view=/reg:64 ;;
    *) fail "$bdir/ui/main/Skyfon_RDS_2006.exe is not an x86 or amd64 Windows program" ;;
  esac
  [ -x "$wine" ] || fail "$wine is not installed"
  [ "$(pe_machine "$bdir/ui/main/Skyfon_RDS_2005.exe")" = "$(pe_machine "$bdir/ui/main/Skyfon_RDS_2006.exe")" ] ||
    fail "the two programs of $bdir are of different machines"
  version=$(sed -n 's/.*VERSION_TEXT "\(.*\)"/\1/p' "$bdir/generated/skyfon_version.h")
  mkdir -p "$out" || fail "cannot make $out"
  # No menu entries of the Linux desktop in the home folder, which may be read-only.
  export WINEPREFIX=${WINEPREFIX:-$bdir/wineprefix} WINEDEBUG=-all \
         WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
fi
for tool in $tools; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done

# --- the session -------------------------------------------------------------------------------
tmp=$(mktemp -d)
wm_pid=""
cleanup() {
  [ "$mode" = windows ] && [ -d "$WINEPREFIX" ] && timeout 20 wineserver -k 2>/dev/null
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null && wait "$wm_pid" 2>/dev/null
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null && wait "$XVFB_PID" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
# The caches of openbox, Mesa and fontconfig stay with the session.
export XDG_CACHE_HOME=$tmp/cache

stage "session"
start_xvfb "$tmp" || fail "Xvfb did not start: $(tr '\n' ' ' <"$tmp/xvfb.log")"
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
XDG_CONFIG_HOME="$tmp/wm-config" openbox --sm-disable >"$tmp/openbox.log" 2>&1 &
wm_pid=$!
timeout 15 sh -c 'until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do
                    sleep 0.1; done' || fail "openbox did not take the display"

# --- the installer -----------------------------------------------------------------------------
# Installed and removed silently in a prefix of its own, on this X server (its own script; the
# 32-bit installer runs only where 32-bit programs start).
run_installer() {
  stage "the installer of the build"
  SKYFON_WINDOWS_SKIP_INSTALL=1 SKYFON_INSTALLER_WORK=$out/installer-test \
    bash "$src/scripts/ci-windows-installer.sh" "$bdir" 2>&1 | tee "$out/installer.log"
  add_counts installer "$out/installer.log"
}
if [ "$mode" = windows ] && [ "$part" = installer ]; then
  run_installer
  stage "done (the installer's logs and screenshots in $out/installer-test)"
  finish
fi

if [ "$mode" = windows ]; then
  stage "Wine prefix ($WINEARCH) in $WINEPREFIX"
  # One server for the whole session: the registry stays as the programs left it. In the QEMU
  # machine the prefix comes from the copy its root keeps (scripts/wine-guest.sh).
  bash "$src/scripts/wine-prefix.sh" "$wine" "${SKYFON_GUEST_KEPT:-}" "${SKYFON_GUEST_NEW:-}" ||
    fail "Wine cannot make the prefix (see the line above)"
fi

# --- the runs ----------------------------------------------------------------------------------
wait_for() {  # wait_for <seconds> <command...>
  local until=$(( $(date +%s) + $1 )); shift
  until "$@"; do
    [ "$(date +%s)" -lt "$until" ] || return 1
    sleep 0.2
  done
}
# The trace has not grown for two seconds (a long RDS load has ended).
settled() {
  local before after
  before=$(wc -l <"$1"); sleep 2; after=$(wc -l <"$1")
  [ "$before" = "$after" ]
}
window_named() {  # the visible top-level window whose name matches $1
  xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1
}
has_window() { [ -n "$(window_named "$1")" ]; }
grown_past() { [ "$(wc -l <"$1")" -gt "$2" ]; }
ended() { ! kill -0 "$1" 2>/dev/null; }
width_of() { xdotool getwindowgeometry "$1" | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p'; }
wider_than() { [ "$(width_of "$1")" -gt "$2" ]; }
# A click on the window's client area at a place of the window's design.
click_at() { xdotool mousemove --window "$1" "$2" "$3" click 1; }
close_window() { xdotool windowactivate --sync "$1" >/dev/null 2>&1; xdotool key --clearmodifiers alt+F4; }
# console <gen> <name> <arguments...>: "Skyfon_RDS_<gen> <arguments>" typed as a line of a batch
# file and run by Wine's cmd in the programs' folder, where it finds Skyfon_RDS_<gen>.com before
# the .exe (PATHEXT). The batch ends with the ERRORLEVEL cmd saw after that line (a batch line is
# expanded when it runs, so this is the program's status as a script sees it). Standard output and
# error in $out/<name>.out and .err (line ends as Unix text), the exit status in $out/<name>.status.
console() {
  local gen=$1 name=$2 status=0; shift 2
  printf '@Skyfon_RDS_%s %s\r\n@exit /b %%ERRORLEVEL%%\r\n' "$gen" "$*" >"$out/$name.bat"
  (cd "$bdir/ui/main" && timeout 150 "$wine" cmd /c "$(winepath -w "$out/$name.bat" 2>/dev/null)") \
    >"$out/$name.out.raw" 2>"$out/$name.err.raw" || status=$?
  tr -d '\r' <"$out/$name.out.raw" >"$out/$name.out"
  tr -d '\r' <"$out/$name.err.raw" >"$out/$name.err"
  echo "$status" >"$out/$name.status"
}
# answered <name> <status> <stdout pattern> <stderr pattern>: what console left (an empty pattern:
# nothing may be printed there).
answered() {
  local name=$1 good=0 stream pattern
  [ "$(cat "$out/$name.status")" = "$2" ] || { echo "    exit status $(cat "$out/$name.status"), expected $2" >&2; good=1; }
  for stream in out err; do
    if [ "$stream" = out ]; then pattern=$3; else pattern=$4; fi
    if [ -z "$pattern" ]; then
      [ ! -s "$out/$name.$stream" ] || { echo "    std$stream not empty: $(head -c 300 "$out/$name.$stream")" >&2; good=1; }
    elif ! grep -qE "$pattern" "$out/$name.$stream"; then
      echo "    std$stream lacks /$pattern/: '$(head -c 300 "$out/$name.$stream")'" >&2; good=1
    fi
  done
  return "$good"
}
# Places of the window's design: the arrow that opens the options and RDS panel (x 200, y 8,
# 33 x 25) and the button "Update RDS" on that panel (x 288, y 272, 73 x 25).
arrow_x=216
arrow_y=20
update_rds_x=324
update_rds_y=284

# tooltip_shot <linux|windows> <gen> <window> <trace>: the tooltip of "Decrease by 1MHz" (the
# first fine button, x 16, y 88, 33 x 25) shown by a real hover, photographed and measured
# (scripts/tooltip-contrast.sh): the picture to tooltip-<gen>-<os>.png beside the trace, the
# measurement to <trace>.tooltip and its exit status to <trace>.tooltip.status.
tooltip_shot() {
  local os=$1 gen=$2 win=$3 trace=$4 status=0
  xdotool windowactivate --sync "$win" >/dev/null 2>&1
  bash "$src/scripts/tooltip-contrast.sh" "$win" 32 100 "$(dirname "$trace")/tooltip-$gen-$os.png" \
    >"$trace.tooltip" 2>&1 || status=$?
  echo "$status" >"$trace.tooltip.status"
}
# tooltip_readable <trace>: the measurement of tooltip_shot reached 4.5:1.
tooltip_readable() {
  [ "$(cat "$1.tooltip.status" 2>/dev/null)" = 0 ] || { echo "    $(cat "$1.tooltip" 2>/dev/null)" >&2; return 1; }
}

# now_playing <linux|windows> <gen> <trace> <linux home>: a title in the now-playing file as a
# playout writes it (UTF-8) with letters, a symbol and an emoji the card's character set lacks,
# given by command; what the card receives for it to <trace>.now-playing. Then the file is given
# up again (stored empty), so that the settings compared afterwards stay alike. The Windows
# program's frames have come once the trace has grown by as many lines as the Linux program's.
now_playing_title='Łódź - Đorđe ♪ 😀'
now_playing() {
  local os=$1 gen=$2 trace=$3 home=$4 file lines want
  lines=$(wc -l <"$trace")
  file=$tmp/now-playing-$gen.txt
  [ "$os" = windows ] && file=$out/now-playing-$gen.txt
  printf '%s\n' "$now_playing_title" >"$file"
  if [ "$os" = windows ]; then
    console "$gen" "console-now-playing-$gen" --now-playing "\"$(winepath -w "$file" 2>/dev/null)\""
    want=$(wc -l <"$ref/linux-$gen.trace.now-playing")
    wait_for 900 grown_past "$trace" "$((lines + want - 1))" ||
      echo "$os $gen: the now-playing title did not reach the card as from the Linux program" >&2
  else
    XDG_RUNTIME_DIR=$home/run timeout 60 "$(linux_exe "$gen")" --now-playing "$file" >/dev/null 2>&1
    wait_for 120 grown_past "$trace" "$lines" || echo "$os $gen: the now-playing title reached no card" >&2
  fi
  wait_for 300 settled "$trace"
  tail -n +"$((lines + 1))" "$trace" >"$trace.now-playing"
  if [ "$os" = windows ]; then
    console "$gen" "console-now-playing-off-$gen" --now-playing '""'
  else
    XDG_RUNTIME_DIR=$home/run timeout 60 "$(linux_exe "$gen")" --now-playing "" >/dev/null 2>&1
  fi
  wait_for 300 settled "$trace"
}
# On air: frames of the card's 8-bit codes, none a "?" (3F: the trace's bank and position bytes of
# the radiotext stay below it).
no_question_marks() { [ -s "$1" ] && ! grep -q ' 3F' "$1"; }

# run_program <linux|windows> <gen> <trace> <log> <screenshot>: starts the program on the
# simulated card with the settings above (given to it in its own store), waits for the first
# activation (the trace so far to <trace>.activation), has a second start answer --status
# (<trace>.status), saves a screenshot, clicks "Update RDS", waits until the card is quiet (the
# trace so far to <trace>.update), sends a now-playing title (now_playing) and closes the window.
# The Linux program's home is $tmp/linux-<gen>.
run_program() {
  local os=$1 gen=$2 trace=$3 log=$4 shot=$5 pid win caption width
  : >"$trace"
  if [ "$os" = linux ]; then
    local home=$tmp/linux-$gen; rm -rf "$home"; mkdir -p "$home/config/Velmora" "$home/run"
    chmod 700 "$home/run"
    { echo "[v2.0]"; printf '%s\n' "${settings[@]}"; } >"$home/config/Velmora/Skyfon ULTRA.ini"
    XDG_CONFIG_HOME=$home/config XDG_RUNTIME_DIR=$home/run SKYFON_DRIVER=sim SKYFON_SIM_CARD=io \
      SKYFON_SIM_TRACE=$trace "$(linux_exe "$gen")" >"$log" 2>&1 &
  else
    local s
    timeout 60 "$wine" reg delete "$key" /f "$view" >/dev/null 2>&1
    for s in "${settings[@]}"; do
      timeout 60 "$wine" reg add "$key" /v "${s%%=*}" /t REG_SZ /d "${s#*=}" /f "$view" >/dev/null 2>&1 ||
        { echo "cannot seed ${s%%=*} in the registry" >&2; return 1; }
    done
    SKYFON_REPORT_FONTS=1 SKYFON_DRIVER=sim SKYFON_SIM_CARD=io \
      SKYFON_SIM_TRACE="$(winepath -w "$trace" 2>/dev/null)" \
      "$wine" "$bdir/ui/main/Skyfon_RDS_$gen.exe" >"$log" 2>&1 &
  fi
  pid=$!
  if ! wait_for 300 first_activation_done "$trace"; then
    echo "$os $gen: no first activation in the trace within 300 s" >&2
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; return 1
  fi
  caption="^Skyfon $gen"
  wait_for 120 has_window "$caption" || { echo "$os $gen: no window" >&2; return 1; }
  win=$(window_named "$caption")
  cp "$trace" "$trace.activation"
  tooltip_shot "$os" "$gen" "$win" "$trace"
  # A second start with a command reaches the running window through the channel (a named pipe
  # on Windows, whose two ends check that the other runs as the same user).
  if [ "$os" = windows ]; then
    timeout 60 "$wine" "$bdir/ui/main/Skyfon_RDS_$gen.exe" --status 2>&1 | tr -d '\r' >"$trace.status"
    # The same through the console companion, and a command the window refuses.
    console "$gen" "console-status-$gen" --status
    console "$gen" "console-refused-$gen" --power 16
  else
    XDG_RUNTIME_DIR=$home/run timeout 60 "$(linux_exe "$gen")" --status >"$trace.status" 2>&1
  fi
  sleep 1
  xdotool windowactivate --sync "$win" >/dev/null 2>&1
  # The arrow opens the options and RDS panel: the window grows to the right.
  width=$(width_of "$win")
  click_at "$win" "$arrow_x" "$arrow_y"
  wait_for 60 wider_than "$win" "$width" || echo "$os $gen: the arrow did not open the panel" >&2
  sleep 1
  # (import falls back to waiting for a click when the window has gone.)
  timeout 60 import -window "$win" "$shot" 2>/dev/null
  click_at "$win" "$update_rds_x" "$update_rds_y"
  # The load has begun once the trace grows; it has ended once it stays quiet.
  wait_for 120 grown_past "$trace" "$(wc -l <"$trace.activation")" ||
    echo "$os $gen: the click on Update RDS reached no card" >&2
  # The Windows program's load has ended at the latest once its trace is as long as the Linux
  # program's: in the QEMU machine a pause between two of its transactions outlasts any quiet time.
  if [ "$os" = windows ]; then
    wait_for 900 grown_past "$trace" "$(( $(wc -l <"$ref/linux-$gen.trace.update") - 1 ))" ||
      echo "$os $gen: the card's trace did not grow to the Linux program's length" >&2
  fi
  wait_for 300 settled "$trace"
  cp "$trace" "$trace.update"
  now_playing "$os" "$gen" "$trace" "${home:-}"
  close_window "$win"
  if ! wait_for 120 ended "$pid"; then
    echo "$os $gen: the program did not end after its window was closed" >&2
    kill "$pid" 2>/dev/null
  fi
  wait "$pid" 2>/dev/null
  return 0
}

if [ "$mode" = linux ]; then
  for gen in 2005 2006; do
    stage "Skyfon_RDS_$gen: the Linux program (build-ci), for the reference"
    run_program linux "$gen" "$ref/linux-$gen.trace" "$ref/linux-$gen.log" "$ref/window-$gen-linux-xvfb.png" ||
      fail "the Linux program $gen did not run: $(tail -n 5 "$ref/linux-$gen.log" | tr '\n' ' ')"
    cp "$tmp/linux-$gen/config/Velmora/Skyfon ULTRA.ini" "$ref/linux-$gen.ini" ||
      fail "the Linux program $gen left no settings file"
  done
  stage "done (the reference in $ref)"
  exit 0
fi

same_file() {
  if cmp -s "$1" "$2"; then return 0; fi
  diff "$1" "$2" | head -n 10 >&2
  return 1
}
# The key's values in a view as `reg query` lists them: one start of Wine for all of them (a start
# costs seconds in the QEMU machine).
registry_values() { timeout 60 "$wine" reg query "$key" "$1" 2>/dev/null | tr -d '\r'; }
registry_holds() {  # registry_holds <listing> <name> <value>
  grep -qE "^ +$2 +REG_SZ +$(printf '%s' "$3" | sed 's/[][\.*^$()+?{}|/]/\\&/g')\$" <<<"$1"
}
registry_lacks() {  # the key is absent from a view
  ! timeout 60 "$wine" reg query "$key" "$1" >/dev/null 2>&1
}
ini_values() { grep -v '^\[' "$1" | grep '='; }

# The look the program reports at its first activation (SKYFON_REPORT_FONTS, README): every face
# it drew text in is a sans (a face the system substituted for a missing one may be a serif),
# and the "Update RDS" caption is drawn in the button's normal text colour, not greyed. (The
# tooltips are measured on the screen, tooltip_shot above: the palette the program reports is not
# what the style draws them in.)
no_serif_faces() {
  local faces
  faces=$(tr -d '\r' <"$1" | sed -n 's/^font \([^ ]*\) \(.*\)$/\1: \2/p')
  [ -n "$faces" ] || { echo "    no font lines in the program's report" >&2; return 1; }
  if grep -iE ': .*(serif|times|roman|georgia|century|schoolbook|C059|P052|bookman)' <<<"$faces" |
       grep -viE ': .*sans' >&2; then
    return 1
  fi
}
look_colours() { python3 - "$1" <<'EOF'
import re, sys
text = open(sys.argv[1], errors='replace').read()
def rgb(h): return [int(h[i:i + 2], 16) for i in (1, 3, 5)]
ok = True
button = re.search(r'^button Button1 caption=(#\w{6}) normal=(#\w{6})', text, re.M)
if not button:
    print('    no button line in the report', file=sys.stderr); ok = False
elif max(abs(x - y) for x, y in zip(rgb(button[1]), rgb(button[2]))) > 0x30:
    print(f'    Update RDS drawn in {button[1]}, its normal text colour is {button[2]}', file=sys.stderr); ok = False
sys.exit(0 if ok else 1)
EOF
}

for gen in 2005 2006; do
  stage "Skyfon_RDS_$gen.exe ($WINEARCH) on the simulated card"
  check "windows $gen: runs on the simulated card to its first activation" \
    run_program windows "$gen" "$out/windows-$gen.trace" "$out/windows-$gen.log" "$out/window-$gen-windows.png"
  check "windows $gen: every text in a sans face (controls, lists' line edits, tooltips, message boxes)" \
    no_serif_faces "$out/windows-$gen.log"
  check "windows $gen: Update RDS in the normal button text colour" \
    look_colours "$out/windows-$gen.log"
  check "linux $gen: a tooltip as shown reads at 4.5:1 or better: $(cat "$ref/linux-$gen.trace.tooltip" 2>/dev/null)" \
    tooltip_readable "$ref/linux-$gen.trace"
  check "windows $gen: a tooltip as shown reads at 4.5:1 or better: $(cat "$out/windows-$gen.trace.tooltip" 2>/dev/null)" \
    tooltip_readable "$out/windows-$gen.trace"
  check "windows $gen: first activation traced as by the Linux program ($(wc -l <"$ref/linux-$gen.trace.activation") lines)" \
    same_file "$ref/linux-$gen.trace.activation" "$out/windows-$gen.trace.activation"
  check "windows $gen: now playing '$now_playing_title' from the file: on air as from the Linux program ($(wc -l <"$ref/linux-$gen.trace.now-playing") lines), no '?'" \
    eval 'no_question_marks "$ref/linux-$gen.trace.now-playing" && same_file "$ref/linux-$gen.trace.now-playing" "$out/windows-$gen.trace.now-playing"'
  check "windows $gen: Update RDS clicked, then the now-playing title: the card's whole trace equals the Linux program's ($(wc -l <"$ref/linux-$gen.trace") lines)" \
    same_file "$ref/linux-$gen.trace" "$out/windows-$gen.trace"
  check "windows $gen: --status from a second start answers as on Linux" \
    same_file "$ref/linux-$gen.trace.status" "$out/windows-$gen.trace.status"
  check "windows $gen: cmd's Skyfon_RDS_$gen --status (the .com) prints the same lines and exits 0" \
    eval 'answered "console-status-$gen" 0 "^power=" "" && same_file "$ref/linux-$gen.trace.status" "$out/console-status-$gen.out"'
  check "windows $gen: cmd's Skyfon_RDS_$gen --power 16 says \"refused: ...\" on stderr, ERRORLEVEL 1" \
    answered "console-refused-$gen" 1 "" "^refused: "
  # Every value the Linux program holds afterwards is in the registry, in the program's view.
  ini=$ref/linux-$gen.ini
  bad=0
  values=$(registry_values "$view")
  while IFS= read -r line; do
    registry_holds "$values" "${line%%=*}" "${line#*=}" || { echo "registry lacks $line" >&2; bad=1; }
  done < <(ini_values "$ini")
  check "windows $gen: the registry ($view) holds every setting the Linux program stored ($(ini_values "$ini" | wc -l))" test "$bad" = 0
  # A 64-bit prefix has both views: the other one stays empty.
  if [ "$WINEARCH" = win64 ]; then
    other=/reg:64; [ "$view" = /reg:64 ] && other=/reg:32
    check "windows $gen: nothing in the other view ($other)" registry_lacks "$other"
  fi
done

# --- the console companions, with no copy running ----------------------------------------------
# A process whose command line names this build's program file (the companion starts it by its
# full name), so that another build's programs on the machine do not count.
program_running() { ps -eo args= | grep -iF "$(winepath -w "$bdir/ui/main/Skyfon_RDS_$1.exe" 2>/dev/null)" >/dev/null; }
# A start without a command returns at once with 0 while the window comes up and stays; cmd, which
# waits for the program it started here, would still be waiting had it picked the .exe.
window_start_returns() {
  local gen=$1 win
  SKYFON_DRIVER=sim SKYFON_SIM_CARD=io console "$gen" "console-window-$gen"
  answered "console-window-$gen" 0 "" "" || return 1
  wait_for 180 has_window "^Skyfon $gen" || { echo "    no window came up" >&2; return 1; }
  program_running "$gen" || { echo "    the window's program is not running" >&2; return 1; }
  win=$(window_named "^Skyfon $gen")
  # Closed as a user does, with Alt+F4 again while it stays: a press that comes as the window
  # first appears can reach no window (seen with 2006 in the QEMU machine, and under 64-bit Wine
  # at a cold start on one processor: neither the window nor the window manager got the key; a
  # second press ten seconds later closed it). Four presses, 30 s apart.
  local press
  for press in 1 2 3 4; do
    close_window "$win"
    wait_for 30 eval '! program_running "$gen"' && return 0
    echo "    still running 30 s after Alt+F4 number $press" >&2
  done
  echo "    the program did not end after its window was closed" >&2
  return 1
}
for gen in 2005 2006; do
  stage "Skyfon_RDS_$gen.com through cmd"
  console "$gen" "console-version-$gen" --version
  check "windows $gen: cmd's Skyfon_RDS_$gen --version prints the version, exits 0" \
    answered "console-version-$gen" 0 "^Skyfon_RDS_$gen\.exe \(.*\) $(sed 's/\./\\./g' <<<"$version")\$" ""
  console "$gen" "console-nocopy-$gen" --status
  check "windows $gen: cmd's Skyfon_RDS_$gen --status with no copy running: ERRORLEVEL 2, the reason on stderr" \
    answered "console-nocopy-$gen" 2 "" "no copy of this program is running"
  console "$gen" "console-stray-$gen" 99.8
  check "windows $gen: cmd's Skyfon_RDS_$gen 99.8 (a stray word): ERRORLEVEL 1, the reason on stderr" \
    answered "console-stray-$gen" 1 "" "unexpected word '99\.8'"
  check "windows $gen: cmd's Skyfon_RDS_$gen without a command returns 0 at once, the window runs on" \
    window_start_returns "$gen"
done

# --- the companions' words as Windows users type them, and a console's code page ---------------
# console_tty <gen> <name> <arguments...>: as console, but with cmd on a terminal (a pty of
# script's), so that Wine gives it a console in the code page its cmd has by default. The batch
# first runs chcp, which prints that page. What the terminal received (the console's characters
# as UTF-8, both streams; cursor sequences taken out, a redrawn line as last drawn) goes to
# $out/<name>.tty, the exit status to $out/<name>.status.
console_tty() {
  local gen=$1 name=$2 status=0; shift 2
  # cmd reads a batch in the console's code page: 437, Wine's default (chcp's line shows it).
  printf '@chcp\r\n@Skyfon_RDS_%s %s\r\n@exit /b %%ERRORLEVEL%%\r\n' "$gen" "$*" |
    iconv -f UTF-8 -t CP437 >"$out/$name.bat"
  (cd "$bdir/ui/main" &&
   timeout 150 script -qefc "$wine cmd /c '$(winepath -w "$out/$name.bat" 2>/dev/null)'" /dev/null) \
    </dev/null >"$out/$name.tty.raw" 2>&1 || status=$?
  # A line that Wine's console redrew after a carriage return shows what came last.
  sed -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' -e 's/\r*$//' -e 's/.*\r//' "$out/$name.tty.raw" |
    grep -v '^$' >"$out/$name.tty"
  echo "$status" >"$out/$name.status"
}
# tty_answered <name> <status> <pattern>: the console's text holds the pattern (after chcp's line,
# which names a code page other than UTF-8's 65001), and cmd saw the status.
tty_answered() {
  local name=$1 good=0
  [ "$(cat "$out/$name.status")" = "$2" ] || { echo "    ERRORLEVEL $(cat "$out/$name.status"), expected $2" >&2; good=1; }
  grep -qE '^Active code page: [0-9]+$' "$out/$name.tty" && ! grep -q 'page: 65001' "$out/$name.tty" ||
    { echo "    chcp named no code page other than 65001: '$(head -n 1 "$out/$name.tty")'" >&2; good=1; }
  grep -qE "$3" "$out/$name.tty" || { echo "    the console shows '$(tail -n +2 "$out/$name.tty" | head -c 300)', lacking /$3/" >&2; good=1; }
  return "$good"
}
# The help names nothing that only Linux has.
windows_help_only() {
  ! grep -nE 'mpris|MPRIS|media player|FIFO|device' "$1" >&2
}
for gen in 2005 2006; do
  stage "Skyfon_RDS_$gen.com: one-dash words, /? and --help"
  # A one-dash word that is no option of the toolkit's is the program's to refuse; the companion
  # waits for that answer instead of starting a window with the word. (The two companions are one
  # source: the 2005 one answers for the rest with -off.)
  words=(-off)
  [ "$gen" = 2006 ] && words=(-off -h -help -version -status)
  for word in "${words[@]}"; do
    console "$gen" "console-word$word-$gen" "$word"
    check "windows $gen: cmd's Skyfon_RDS_$gen $word: ERRORLEVEL 1, \"unknown option $word\" on stderr" \
      answered "console-word$word-$gen" 1 "" "unknown option $word \(options start with --\)"
  done
  console "$gen" "console-slash-help-$gen" "/?"
  check "windows $gen: cmd's Skyfon_RDS_$gen /? prints the help, ERRORLEVEL 0" \
    answered "console-slash-help-$gen" 0 "^Usage: Skyfon_RDS_$gen\.exe " ""
  console "$gen" "console-help-$gen" --help
  check "windows $gen: --help names no media player, FIFO or device (Linux's)" \
    eval 'answered "console-help-$gen" 0 "^Usage: " "" && windows_help_only "$out/console-help-$gen.out"'
done
# In a console of the default code page, with the window running: the answers as the user reads
# them, a PS with accents and umlauts included; a pipe still gets the program's UTF-8.
console_code_page() {
  local gen=2006 pid win good=0 accented="Café ÄÖ"
  SKYFON_DRIVER=sim SKYFON_SIM_CARD=io "$wine" "$bdir/ui/main/Skyfon_RDS_$gen.exe" >"$out/console-page-$gen.log" 2>&1 &
  pid=$!
  wait_for 300 has_window "^Skyfon $gen" || { echo "    no window came up" >&2; kill "$pid"; wait "$pid" 2>/dev/null; return 1; }
  win=$(window_named "^Skyfon $gen")
  timeout 60 "$wine" "$bdir/ui/main/Skyfon_RDS_$gen.exe" --ps "$accented" >"$out/console-page-ps.log" 2>&1 ||
    { echo "    --ps \"$accented\" was not taken: $(tr -d '\r' <"$out/console-page-ps.log")" >&2; good=1; }
  console_tty "$gen" console-tty-off -off
  console_tty "$gen" console-tty-slash-help "/?"
  console_tty "$gen" console-tty-status --status
  console "$gen" console-pipe-status --status
  close_window "$win"
  wait_for 120 ended "$pid" || { echo "    the program did not end after its window was closed" >&2; kill "$pid"; }
  wait "$pid" 2>/dev/null
  for name in console-tty-off console-tty-slash-help console-tty-status; do
    sed "s/^/        $name: /" "$out/$name.tty"; echo "        $name: ERRORLEVEL $(cat "$out/$name.status")"
  done
  tty_answered console-tty-off 1 "unknown option -off" || good=1
  tty_answered console-tty-slash-help 0 "^Usage: Skyfon_RDS_$gen\.exe " || good=1
  tty_answered console-tty-status 0 "^ps=$accented\$" || good=1
  answered console-pipe-status 0 "^ps=$accented\$" "" || good=1
  return "$good"
}
# The same without a window: a refusal that repeats a word with accents.
console_refusal_page() {
  console_tty 2006 console-tty-accented --Café
  sed 's/^/        console-tty-accented: /' "$out/console-tty-accented.tty"
  tty_answered console-tty-accented 1 "unknown option --Café \(--help lists the commands\)"
}
stage "Skyfon_RDS_2006.com in a console of the default code page"
check "windows 2006: in a console (cmd on a terminal): --Café refused as \"unknown option --Café\" (its characters, not UTF-8 bytes read as 437), ERRORLEVEL 1" \
  console_refusal_page
check "windows 2006: in a console (cmd on a terminal): -off refused (ERRORLEVEL 1), /? the help, --status shows ps=Café ÄÖ; a pipe gets UTF-8" \
  console_code_page

# --- no driver: the real Win32 driver path -----------------------------------------------------
# The box names the driver's error; its text is taken with Ctrl+C (the box copies its text) and
# read from the X clipboard, which Wine shares.
no_driver() {
  local gen=$1 pid box text
  printf '' | xclip -selection clipboard
  env -u SKYFON_DRIVER -u SKYFON_SIM_CARD -u SKYFON_SIM_TRACE \
    "$wine" "$bdir/ui/main/Skyfon_RDS_$gen.exe" >"$out/nodriver-$gen.log" 2>&1 &
  pid=$!
  # The box comes before the window is shown.
  wait_for 180 has_window "^Error$" ||
    { echo "no box appeared" >&2; kill "$pid"; wait "$pid" 2>/dev/null; return 1; }
  sleep 1
  box=$(window_named "^Error$")
  timeout 60 import -window "$box" "$out/no-driver-$gen-windows.png" 2>/dev/null
  xdotool windowactivate --sync "$box" >/dev/null 2>&1
  xdotool key --clearmodifiers ctrl+c
  sleep 1
  # (xclip waits for as long as the clipboard's owner does not answer.)
  text=$(timeout 30 xclip -o -selection clipboard 2>/dev/null | tr -d '\r')
  echo "$text" >"$out/nodriver-$gen.box"
  xdotool key --clearmodifiers Return
  # The window stays, without a card.
  wait_for 120 has_window "^Skyfon $gen" || { echo "no window after the box" >&2; }
  local win; win=$(window_named "^Skyfon $gen")
  sleep 1
  [ -n "$win" ] && close_window "$win"
  wait_for 120 ended "$pid" || { echo "the program did not end after its window was closed" >&2; kill "$pid"; }
  wait "$pid" 2>/dev/null
  [ -n "$win" ] && grep -q "Last reported error: Cannot open WinDriver device" <<<"$text"
}
for gen in 2005 2006; do
  check "windows $gen: no driver: the box says \"Cannot open WinDriver device\"" no_driver "$gen"
  [ -s "$out/nodriver-$gen.box" ] && sed 's/^/        box: /' "$out/nodriver-$gen.box"
done

[ "$part" = programs ] || run_installer

stage "done (traces, logs and screenshots in $out)"
finish
