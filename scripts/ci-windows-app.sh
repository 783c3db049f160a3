#!/usr/bin/env bash
# Windows-program stage: both programs with their window, cross-built against a static Qt 5.15
# for Windows made from Debian's own source (scripts/build-qt-windows.sh, cached outside the
# checkout), checked (Windows' own DLLs only, manifest, icon, version information), then run
# under Wine in a real X session (Xvfb and openbox) and driven with real input events:
#   - on the simulated card with a trace: the first activation's trace must equal the Linux
#     program's for the same settings, the settings must land in the registry view the program
#     uses, and a click on "Update RDS" must put the same frames on the card as on Linux;
#   - on the real Win32 driver path, where there is no driver: the open-failure box must name the
#     driver's error, and the program runs on without a card;
#   - the console companions (Skyfon_RDS_<gen>.com) through Wine's cmd, as a user types the bare
#     name: a command's answer on standard output or error and its exit status in ERRORLEVEL,
#     and a start without a command that returns while the window runs;
#   - the Windows installer of each build (NSIS), and for the build that runs here its silent
#     install and uninstall under Wine (scripts/ci-windows-installer.sh).
# A screenshot of each window goes to the build folder (docs/ keeps a copy of each).
#
# The programs are built for 32-bit Windows (the product). Where this machine cannot start 32-bit
# programs (scripts/probe-i386.sh), they are also built for 64-bit Windows, and that build runs
# under Wine's 64-bit loader: the same test vehicle as the Windows stage's.
#
# Qt is the cost: a cached build is used when present, or the matching prebuilt archive of
# SKYFON_QT_WINDOWS_ARCHIVES (build-qt-windows.sh). A missing one is built when the estimate
# for this machine fits SKYFON_QT_BUILD_BUDGET seconds (default 1500: one target on 4 cores, both
# on 8); otherwise the stage says so in one line, with the estimate, and passes without running
# the programs (README: how to run it by hand).
#
# Usage: scripts/ci-windows-app.sh [build folder]   (default build-windows-app; the 64-bit build
#                                                     goes to <folder>64)
# Environment: JOBS, SKYFON_QT_BUILD_BUDGET, SKYFON_QT_WINDOWS_CACHE, SKYFON_QT_WINDOWS_ARCHIVES
#              (see build-qt-windows.sh),
#              SKYFON_WINDOWS_FLAVOUR=auto|win32|win64 (as the Windows stage),
#              SKYFON_WINDOWS_APP_SKIP_INSTALL=1 (do not touch packages).
# Ends with the line "windows-app: N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
src=$PWD
. scripts/x-session.sh
build=$(realpath -m "${1:-$src/build-windows-app}")
jobs=${JOBS:-$(nproc)}
budget=${SKYFON_QT_BUILD_BUDGET:-1500}

stage_start=$(date +%s)
stage() { echo "== [windows-app +$(( $(date +%s) - stage_start ))s] $*"; }
passed=0
failed=0
finish() {
  echo "windows-app: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
}
fail() {  # a step that cannot go on: one line, counted as a failure
  echo "ci-windows-app: $*" >&2
  failed=$((failed + 1))
  finish
}
check() {  # check <what> <command...>
  local what=$1; shift
  if "$@"; then
    echo "ok    $what"; passed=$((passed + 1))
  else
    echo "FAIL  $what"; failed=$((failed + 1))
  fi
}

# --- flavour: which build runs here ------------------------------------------------------------
probe_status=0
probe=$(bash "$src/scripts/probe-i386.sh") || probe_status=$?
case "${SKYFON_WINDOWS_FLAVOUR:-auto}" in
  auto) if [ "$probe_status" = 0 ]; then run_target=i686; else run_target=x86_64; fi ;;
  win32) [ "$probe_status" = 0 ] || fail "SKYFON_WINDOWS_FLAVOUR=win32, but $probe"; run_target=i686 ;;
  win64) run_target=x86_64 ;;
  *) fail "SKYFON_WINDOWS_FLAVOUR must be auto, win32 or win64" ;;
esac
echo "ci-windows-app: runs the $run_target build: $probe"

# --- Qt for Windows ----------------------------------------------------------------------------
# The Qt script's own estimate for this machine: what its last build here measured (or a loaded
# 4-core machine's figures), grown with the machine's load. Asked again before each build, as the
# load changes.
estimate_for() { JOBS=$jobs SKYFON_QT_ESTIMATE_ONLY=1 bash "$src/scripts/build-qt-windows.sh" "$1"; }
declare -A qt=()
remaining=$budget
for target in $run_target i686; do
  [ -z "${qt[$target]:-}" ] || continue
  if prefix=$(SKYFON_QT_CHECK_ONLY=1 bash "$src/scripts/build-qt-windows.sh" "$target" 2>/dev/null); then
    qt[$target]=$prefix
    echo "ci-windows-app: Qt for $target: cached in $prefix"
  elif estimate=$(estimate_for "$target") && [ "$estimate" -le "$remaining" ]; then
    stage "Qt for $target from Debian's source (about $(( estimate / 60 )) min)"
    if prefix=$(bash "$src/scripts/build-qt-windows.sh" "$target" | tail -n 1); then
      qt[$target]=$prefix
      remaining=$(( remaining - estimate ))
    else
      fail "building Qt for $target failed"
    fi
  else
    echo "ci-windows-app: Qt for $target is not cached, and building it takes about" \
         "$(( estimate / 60 )) min with $jobs jobs on this machine as loaded now, more than" \
         "the $(( remaining / 60 )) min left of this stage's budget: run" \
         "'bash scripts/build-qt-windows.sh $target' once by hand (README)"
  fi
done
if [ -z "${qt[$run_target]:-}" ]; then
  echo "ci-windows-app: not run: no Qt for $run_target (see the line above)"
  echo "windows-app: 0 passed, 0 failed"
  exit 0
fi

# --- packages ----------------------------------------------------------------------------------
if [ "${SKYFON_WINDOWS_APP_SKIP_INSTALL:-0}" != 1 ]; then
  stage "packages"
  if [ "$run_target" = i686 ]; then set_=windows; else set_=windows64; fi
  { bash "$src/scripts/install-deps.sh" "$set_" && bash "$src/scripts/install-deps.sh" windows-app; } \
    >/dev/null || fail "installing the packages failed"
fi
for tool in Xvfb openbox xdotool xprop xclip import cmake ninja; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done

# --- build -------------------------------------------------------------------------------------
bdir_of() { if [ "$1" = i686 ]; then echo "$build"; else echo "${build}64"; fi; }
build_programs() {
  local target=$1 bdir; bdir=$(bdir_of "$1")
  stage "build ($target) in $bdir"
  mkdir -p "$bdir"
  # --fresh: a Qt found by an earlier configure (another cached build) must not stay in use.
  cmake --fresh -S "$src" -B "$bdir" -G Ninja --toolchain "$src/cmake/toolchains/mingw-$target.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXE_LINKER_FLAGS_RELEASE=-s -DSKYFON_BUILD_UI=ON -DSKYFON_QT_MAJOR=5 \
        -DSKYFON_BUILD_TESTS=OFF -DSKYFON_BUILD_BENCH=OFF -DSKYFON_WERROR=ON -DSKYFON_WINE= \
        -DCMAKE_PREFIX_PATH="${qt[$target]}" >"$bdir/configure.log" 2>&1 ||
    { tail -20 "$bdir/configure.log"; fail "configuring the $target build failed"; }
  cmake --build "$bdir" -j "$jobs" --target Skyfon_RDS_2005 Skyfon_RDS_2006 ||
    fail "building the $target programs failed"
  cmake --build "$bdir" -j "$jobs" --target skyfon_installer >"$bdir/installer-build.log" 2>&1 ||
    { tail -20 "$bdir/installer-build.log"; fail "building the $target installer failed"; }
}
installer_of() { find "$1" -maxdepth 1 -name 'Skyfon_RDS-*-setup.exe' | head -n 1; }

objdump_of() { command -v "$1-w64-mingw32-objdump" || command -v objdump; }
# Windows' own DLLs only: nothing of MinGW's or Qt's.
only_system_dlls() {
  local dlls
  dlls=$("$(objdump_of "$1")" -p "$2" | awk '/DLL Name:/ { print $3 }')
  [ -n "$dlls" ] || return 1
  ! grep -viqE '^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|comdlg32|imm32|winmm|ws2_32|uxtheme|dwmapi|version|netapi32|userenv|wtsapi32|msvcrt|mpr|shlwapi|uuid|rpcrt4|setupapi|comctl32|crypt32|iphlpapi|dnsapi|secur32|bcrypt|winspool\.drv)\.dll$' <<<"$dlls"
}
# A text of the version resource, stored as UTF-16 in the file.
has_utf16() { strings -el "$1" | grep -qxF "$2"; }
has_manifest() { grep -qa 'requestedExecutionLevel level="asInvoker"' "$1"; }
# The subsystem field of the optional header: 3 is a console program, 2 a GUI program.
subsystem_is() {
  "$(objdump_of "$1")" -p "$2" | awk -v want="$3" '$1 == "Subsystem" { found = ($2 + 0 == want) } END { exit !found }'
}
# The resource section holds an icon group (resource type 14) when the program has an icon.
has_icon() { [ -n "$(icon_groups "$1")" ]; }
icon_groups() { python3 - "$1" <<'EOF'
import struct, sys
data = open(sys.argv[1], 'rb').read()
pe = struct.unpack_from('<I', data, 0x3C)[0]
nsec = struct.unpack_from('<H', data, pe + 6)[0]
opt = struct.unpack_from('<H', data, pe + 20)[0]
magic = struct.unpack_from('<H', data, pe + 24)[0]
dirs = pe + 24 + (96 if magic == 0x10B else 112)
rva = struct.unpack_from('<I', data, dirs + 2 * 8)[0]
sec = pe + 24 + opt
for i in range(nsec):
    name, vsize, vaddr, rsize, raw = struct.unpack_from('<8sIIII', data, sec + 40 * i)
    if vaddr <= rva < vaddr + max(vsize, rsize):
        base = raw + rva - vaddr
        named, ids = struct.unpack_from('<HH', data, base + 12)
        for e in range(named + ids):
            ident, _ = struct.unpack_from('<II', data, base + 16 + 8 * e)
            if ident == 14:
                print('icon group')
EOF
}

targets=$run_target
[ -n "${qt[i686]:-}" ] && [ "$run_target" != i686 ] && targets="i686 $run_target"
for target in $targets; do
  build_programs "$target"
  bdir=$(bdir_of "$target")
  for gen in 2005 2006; do
    exe=$bdir/ui/main/Skyfon_RDS_$gen.exe
    check "$target $gen: Windows' own DLLs only" only_system_dlls "$target" "$exe"
    check "$target $gen: asInvoker manifest" has_manifest "$exe"
    check "$target $gen: version information $(sed -n 's/.*VERSION_TEXT "\(.*\)"/\1/p' "$bdir/generated/skyfon_version.h")" \
      has_utf16 "$exe" "$(sed -n 's/.*VERSION_TEXT "\(.*\)"/\1/p' "$bdir/generated/skyfon_version.h")"
    check "$target $gen: version information names Skyfon_RDS_$gen.exe" has_utf16 "$exe" "Skyfon_RDS_$gen.exe"
    check "$target $gen: icon" has_icon "$exe"
    check "$target $gen: a GUI program" subsystem_is "$target" "$exe" 2
    com=$bdir/ui/main/Skyfon_RDS_$gen.com
    check "$target $gen: console companion Skyfon_RDS_$gen.com beside it, a console program" \
      subsystem_is "$target" "$com" 3
    check "$target $gen: the companion imports Windows' own DLLs only" only_system_dlls "$target" "$com"
    check "$target $gen: the companion's version information names Skyfon_RDS_$gen.com" \
      has_utf16 "$com" "Skyfon_RDS_$gen.com"
  done
  check "$target: installer built ($(basename "$(installer_of "$bdir")"))" test -s "$(installer_of "$bdir")"
done
if [ -z "${qt[i686]:-}" ]; then
  echo "ci-windows-app: the 32-bit programs (the product) were not built: no Qt for i686 (see above)"
fi

# --- the session -------------------------------------------------------------------------------
bdir=$(bdir_of "$run_target")
tmp=$(mktemp -d)
wm_pid=""
export WINEPREFIX=$bdir/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ "$run_target" = i686 ]; then
  export WINEARCH=win32; wine=$(command -v wine); view=/reg:32
else
  export WINEARCH=win64; wine=/usr/lib/wine/wine64; view=/reg:64
fi
cleanup() {
  [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ] && timeout 20 wineserver -k 2>/dev/null
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null && wait "$wm_pid" 2>/dev/null
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null && wait "$XVFB_PID" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

stage "session"
start_xvfb "$tmp" || fail "Xvfb did not start: $(tr '\n' ' ' <"$tmp/xvfb.log")"
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
XDG_CONFIG_HOME="$tmp/wm-config" openbox --sm-disable >"$tmp/openbox.log" 2>&1 &
wm_pid=$!
timeout 15 sh -c 'until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do
                    sleep 0.1; done' || fail "openbox did not take the display"

stage "Wine prefix ($WINEARCH) in $WINEPREFIX"
rm -rf "$WINEPREFIX"
timeout 180 "$wine" wineboot -i >"$tmp/wineboot.log" 2>&1 ||
  fail "Wine cannot start: $(tail -n 3 "$tmp/wineboot.log" | tr '\n' ' ')"
wineserver -p 600  # one server for the whole session: the registry stays as the programs left it

# --- the runs ----------------------------------------------------------------------------------
# The settings both programs start from, the same on Linux (an INI file) and Windows (registry).
settings=(
  "Freq=95.000MHz" "PowerOn=Yes" "Power=5" "Stereo=Yes" "Rds=Yes"
  "PS=WINE RDS" "RT=Radiotext from the Windows program" "PTY=10" "TP=1" "MS=1"
  "PIC=2" "PIA=3" "PIP=30"
)
key='HKLM\Software\Velmora\Skyfon ULTRA\v2.0'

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
# error in $tmp/<name>.out and .err (line ends as Unix text), the exit status in $tmp/<name>.status.
console() {
  local gen=$1 name=$2 status=0; shift 2
  printf '@Skyfon_RDS_%s %s\r\n@exit /b %%ERRORLEVEL%%\r\n' "$gen" "$*" >"$tmp/$name.bat"
  (cd "$bdir/ui/main" && timeout 150 "$wine" cmd /c "$(winepath -w "$tmp/$name.bat" 2>/dev/null)") \
    >"$tmp/$name.out.raw" 2>"$tmp/$name.err.raw" || status=$?
  tr -d '\r' <"$tmp/$name.out.raw" >"$tmp/$name.out"
  tr -d '\r' <"$tmp/$name.err.raw" >"$tmp/$name.err"
  echo "$status" >"$tmp/$name.status"
}
# answered <name> <status> <stdout pattern> <stderr pattern>: what console left (an empty pattern:
# nothing may be printed there).
answered() {
  local name=$1 good=0 stream pattern
  [ "$(cat "$tmp/$name.status")" = "$2" ] || { echo "    exit status $(cat "$tmp/$name.status"), expected $2" >&2; good=1; }
  for stream in out err; do
    if [ "$stream" = out ]; then pattern=$3; else pattern=$4; fi
    if [ -z "$pattern" ]; then
      [ ! -s "$tmp/$name.$stream" ] || { echo "    std$stream not empty: $(head -c 300 "$tmp/$name.$stream")" >&2; good=1; }
    elif ! grep -qE "$pattern" "$tmp/$name.$stream"; then
      echo "    std$stream lacks /$pattern/: '$(head -c 300 "$tmp/$name.$stream")'" >&2; good=1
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

# The reference: the Linux programs of the same sources, in the native stage's folder (brought up
# to date here, or configured when that stage has not run).
linux_exe() { echo "$src/build-ci/ui/main/Skyfon_RDS_$1"; }
stage "the Linux programs (build-ci), for the reference traces"
if [ ! -f "$src/build-ci/CMakeCache.txt" ]; then
  cmake --preset ci -G Ninja >/dev/null || fail "configuring build-ci failed"
fi
cmake --build "$src/build-ci" -j "$jobs" --target Skyfon_RDS_2005 Skyfon_RDS_2006 >/dev/null ||
  fail "building the Linux programs failed"

# run_program <linux|windows> <gen> <trace> <log>: starts the program on the simulated card with
# the settings above (given to it in its own store), waits for the first activation, clicks
# "Update RDS", waits until the card is quiet, saves a screenshot and closes the window.
run_program() {
  local os=$1 gen=$2 trace=$3 log=$4 pid win caption width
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
  if ! wait_for 90 first_activation_done "$trace"; then
    echo "$os $gen: no first activation in the trace within 90 s" >&2
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; return 1
  fi
  caption="^Skyfon $gen"
  wait_for 30 has_window "$caption" || { echo "$os $gen: no window" >&2; return 1; }
  win=$(window_named "$caption")
  cp "$trace" "$trace.activation"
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
  wait_for 10 wider_than "$win" "$width" || echo "$os $gen: the arrow did not open the panel" >&2
  sleep 1
  import -window "$win" "$trace.png" 2>/dev/null
  click_at "$win" "$update_rds_x" "$update_rds_y"
  # The load has begun once the trace grows; it has ended once it stays quiet.
  wait_for 30 grown_past "$trace" "$(wc -l <"$trace.activation")" ||
    echo "$os $gen: the click on Update RDS reached no card" >&2
  wait_for 300 settled "$trace"
  close_window "$win"
  if ! wait_for 30 ended "$pid"; then
    echo "$os $gen: the program did not end after its window was closed" >&2
    kill "$pid" 2>/dev/null
  fi
  wait "$pid" 2>/dev/null
  return 0
}

same_file() {
  if cmp -s "$1" "$2"; then return 0; fi
  diff "$1" "$2" | head -n 10 >&2
  return 1
}
registry_holds() {  # registry_holds <view> <name> <value>
  timeout 60 "$wine" reg query "$key" /v "$2" "$1" 2>/dev/null | tr -d '\r' |
    grep -qE "^ +$2 +REG_SZ +$(printf '%s' "$3" | sed 's/[][\.*^$()+?{}|/]/\\&/g')\$"
}
registry_lacks() {  # the key is absent from a view
  ! timeout 60 "$wine" reg query "$key" "$1" >/dev/null 2>&1
}
ini_values() { grep -v '^\[' "$1" | grep '='; }

# The look the program reports at its first activation (SKYFON_REPORT_FONTS, README): every face
# it drew text in is a sans (a face the system substituted for a missing one may be a serif),
# tooltips are dark on light with normal contrast, and the "Update RDS" caption is drawn in the
# button's normal text colour, not greyed.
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
def lum(c):
    c = [v / 255 for v in c]
    c = [v / 12.92 if v <= 0.03928 else ((v + 0.055) / 1.055) ** 2.4 for v in c]
    return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]
ok = True
tip = re.search(r'^tooltip text=(#\w{6}) base=(#\w{6})', text, re.M)
if not tip:
    print('    no tooltip line in the report', file=sys.stderr); ok = False
else:
    a, b = sorted((lum(rgb(tip[1])), lum(rgb(tip[2]))))
    if (b + 0.05) / (a + 0.05) < 4.5:
        print(f'    tooltip text {tip[1]} on {tip[2]}: contrast below 4.5', file=sys.stderr); ok = False
button = re.search(r'^button Button1 caption=(#\w{6}) normal=(#\w{6})', text, re.M)
if not button:
    print('    no button line in the report', file=sys.stderr); ok = False
elif max(abs(x - y) for x, y in zip(rgb(button[1]), rgb(button[2]))) > 0x30:
    print(f'    Update RDS drawn in {button[1]}, its normal text colour is {button[2]}', file=sys.stderr); ok = False
sys.exit(0 if ok else 1)
EOF
}

shots=$tmp
for gen in 2005 2006; do
  stage "Skyfon_RDS_$gen: Linux reference, then the $run_target Windows program"
  run_program linux "$gen" "$tmp/linux-$gen.trace" "$tmp/linux-$gen.log" ||
    fail "the Linux program $gen did not run: $(tail -n 5 "$tmp/linux-$gen.log" | tr '\n' ' ')"
  check "windows $gen: runs on the simulated card to its first activation" \
    run_program windows "$gen" "$tmp/windows-$gen.trace" "$tmp/windows-$gen.log"
  check "windows $gen: every text in a sans face (controls, lists' line edits, tooltips, message boxes)" \
    no_serif_faces "$tmp/windows-$gen.log"
  check "windows $gen: tooltips readable, Update RDS in the normal button text colour" \
    look_colours "$tmp/windows-$gen.log"
  check "windows $gen: first activation traced as by the Linux program ($(wc -l <"$tmp/linux-$gen.trace.activation") lines)" \
    same_file "$tmp/linux-$gen.trace.activation" "$tmp/windows-$gen.trace.activation"
  check "windows $gen: Update RDS clicked: the card's trace equals the Linux program's ($(wc -l <"$tmp/linux-$gen.trace") lines)" \
    same_file "$tmp/linux-$gen.trace" "$tmp/windows-$gen.trace"
  check "windows $gen: --status from a second start answers as on Linux" \
    same_file "$tmp/linux-$gen.trace.status" "$tmp/windows-$gen.trace.status"
  check "windows $gen: cmd's Skyfon_RDS_$gen --status (the .com) prints the same lines and exits 0" \
    eval 'answered "console-status-$gen" 0 "^power=" "" && same_file "$tmp/linux-$gen.trace.status" "$tmp/console-status-$gen.out"'
  check "windows $gen: cmd's Skyfon_RDS_$gen --power 16 says \"refused: ...\" on stderr, ERRORLEVEL 1" \
    answered "console-refused-$gen" 1 "" "^refused: "
  # Every value the Linux program holds afterwards is in the registry, in the program's view.
  ini=$tmp/linux-$gen/config/Velmora/Skyfon\ ULTRA.ini
  bad=0
  while IFS= read -r line; do
    registry_holds "$view" "${line%%=*}" "${line#*=}" || { echo "registry lacks $line" >&2; bad=1; }
  done < <(ini_values "$ini")
  check "windows $gen: the registry ($view) holds every setting the Linux program stored ($(ini_values "$ini" | wc -l))" test "$bad" = 0
  # A 64-bit prefix has both views: the other one stays empty.
  if [ "$WINEARCH" = win64 ]; then
    other=/reg:64; [ "$view" = /reg:64 ] && other=/reg:32
    check "windows $gen: nothing in the other view ($other)" registry_lacks "$other"
  fi
  cp "$tmp/windows-$gen.trace.png" "$bdir/window-$gen-windows.png" 2>/dev/null
  cp "$tmp/linux-$gen.trace.png" "$bdir/window-$gen-linux-xvfb.png" 2>/dev/null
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
  wait_for 60 has_window "^Skyfon $gen" || { echo "    no window came up" >&2; return 1; }
  program_running "$gen" || { echo "    the window's program is not running" >&2; return 1; }
  win=$(window_named "^Skyfon $gen")
  close_window "$win"
  wait_for 30 eval '! program_running "$gen"' || { echo "    the program did not end after its window was closed" >&2; return 1; }
}
for gen in 2005 2006; do
  stage "Skyfon_RDS_$gen.com through cmd"
  console "$gen" "console-version-$gen" --version
  check "windows $gen: cmd's Skyfon_RDS_$gen --version prints the version, exits 0" \
    answered "console-version-$gen" 0 "^Skyfon_RDS_$gen\.exe \(.*\) $(sed -n 's/.*VERSION_TEXT "\(.*\)"/\1/p' "$bdir/generated/skyfon_version.h" | sed 's/\./\\./g')\$" ""
  console "$gen" "console-nocopy-$gen" --status
  check "windows $gen: cmd's Skyfon_RDS_$gen --status with no copy running: ERRORLEVEL 2, the reason on stderr" \
    answered "console-nocopy-$gen" 2 "" "no copy of this program is running"
  console "$gen" "console-stray-$gen" 99.8
  check "windows $gen: cmd's Skyfon_RDS_$gen 99.8 (a stray word): ERRORLEVEL 1, the reason on stderr" \
    answered "console-stray-$gen" 1 "" "unexpected word '99\.8'"
  check "windows $gen: cmd's Skyfon_RDS_$gen without a command returns 0 at once, the window runs on" \
    window_start_returns "$gen"
done

# --- no driver: the real Win32 driver path -----------------------------------------------------
# The box names the driver's error; its text is taken with Ctrl+C (the box copies its text) and
# read from the X clipboard, which Wine shares.
no_driver() {
  local gen=$1 pid box text
  printf '' | xclip -selection clipboard
  env -u SKYFON_DRIVER -u SKYFON_SIM_CARD -u SKYFON_SIM_TRACE \
    "$wine" "$bdir/ui/main/Skyfon_RDS_$gen.exe" >"$tmp/nodriver-$gen.log" 2>&1 &
  pid=$!
  # The box comes before the window is shown.
  wait_for 60 has_window "^Error$" ||
    { echo "no box appeared" >&2; kill "$pid"; wait "$pid" 2>/dev/null; return 1; }
  sleep 1
  box=$(window_named "^Error$")
  import -window "$box" "$bdir/no-driver-$gen-windows.png" 2>/dev/null
  xdotool windowactivate --sync "$box" >/dev/null 2>&1
  xdotool key --clearmodifiers ctrl+c
  sleep 1
  text=$(xclip -o -selection clipboard 2>/dev/null | tr -d '\r')
  echo "$text" >"$tmp/nodriver-$gen.box"
  xdotool key --clearmodifiers Return
  # The window stays, without a card.
  wait_for 30 has_window "^Skyfon $gen" || { echo "no window after the box" >&2; }
  local win; win=$(window_named "^Skyfon $gen")
  sleep 1
  [ -n "$win" ] && close_window "$win"
  wait_for 30 ended "$pid" || { echo "the program did not end after its window was closed" >&2; kill "$pid"; }
  wait "$pid" 2>/dev/null
  [ -n "$win" ] && grep -q "Last reported error: Cannot open WinDriver device" <<<"$text"
}
for gen in 2005 2006; do
  check "windows $gen: no driver: the box says \"Cannot open WinDriver device\"" no_driver "$gen"
  [ -s "$tmp/nodriver-$gen.box" ] && sed 's/^/        box: /' "$tmp/nodriver-$gen.box"
done

# --- the installer -----------------------------------------------------------------------------
# Installed and removed silently in a prefix of its own, on this X server (its own script; the
# 32-bit installer runs only where 32-bit programs start).
stage "the installer of the $run_target build"
SKYFON_WINDOWS_SKIP_INSTALL=1 bash "$src/scripts/ci-windows-installer.sh" "$bdir" 2>&1 | tee "$tmp/installer.log"
counts=$(sed -nE 's/^installer: ([0-9]+) passed, ([0-9]+) failed$/\1 \2/p' "$tmp/installer.log" | tail -n 1)
if [ -n "$counts" ]; then
  passed=$((passed + ${counts% *}))
  failed=$((failed + ${counts#* }))
else
  echo "ci-windows-app: the installer test ended without its closing line" >&2
  failed=$((failed + 1))
fi

stage "done (screenshots in $bdir)"
finish
