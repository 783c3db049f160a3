#!/usr/bin/env bash
# Installer test: the Windows installer installed and removed under Wine, in a fresh prefix of the
# installer's architecture, checked the way a user and Windows see the result: the licence page
# of an install started by hand (its text must be LICENSE; Cancel installs nothing), the files
# (the programs, their console companions and LICENSE), the start-menu shortcuts, the "Apps and
# Features" entry, the settings key in the programs' registry view and its permission for the
# Users group, both programs started (--version, also typed in cmd, which runs the companion, and
# a start on the simulated card on an X server, which must write the card's trace), then a silent
# uninstall that must leave nothing but the settings key with its values.
#
# Usage: scripts/ci-windows-installer.sh <folder>
#   <folder> holds, at any depth, exactly one each of Skyfon_RDS-*-setup.exe, Skyfon_RDS_2005.exe,
#   Skyfon_RDS_2006.exe, Skyfon_RDS_2005.com, Skyfon_RDS_2006.com, skyfon_key_access.exe and
#   skyfon_window_texts.exe (test support): a Windows cross build folder after
#   `cmake --build <folder> --target skyfon_installer skyfon_window_texts` is such a folder. The
#   installed programs and companions must be byte for byte the ones found there, the installed
#   LICENSE the one of these sources.
#
# The architecture comes from the installer file: amd64 (the 64-bit test vehicle) runs in a win64
# prefix under Wine's 64-bit loader; x86 (the product) in a win32 prefix under `wine`, only where
# this machine starts 32-bit programs (scripts/probe-i386.sh); where it does not, the script says
# so in one line and exits 2.
#
# Environment: SKYFON_INSTALLER_WORK  work folder, emptied first (default <folder>/installer-test):
#                                     the Wine prefix, logs, the programs' traces
#              SKYFON_INSTALLER_PREFIX        the Wine prefix instead (emptied first; default
#                                             <work folder>/wineprefix)
#              DISPLAY                the X server of every Wine program of the run (the window
#                                     starts need one); without it the script starts an Xvfb
#              SKYFON_WINDOWS_SKIP_INSTALL=1  do not touch packages
# Prints one line per check, then "installer: N passed, N failed"; exits 1 when a check failed.
set -uo pipefail

die() {
  echo "installer: $*" >&2
  exit 1
}
[ $# = 1 ] || die "usage: scripts/ci-windows-installer.sh <folder holding the installer, both programs and skyfon_key_access.exe>"
[ -d "$1" ] || die "no folder $1"
dir=$(realpath "$1")
work=$(realpath -m "${SKYFON_INSTALLER_WORK:-$dir/installer-test}")
cd "$(dirname "$0")/.." || exit 1
src=$PWD
. scripts/x-session.sh
version=$(sed -n -E 's/^project\(Skyfon VERSION ([0-9.]+) .*/\1/p' "$src/CMakeLists.txt")
[ -n "$version" ] || die "cannot read the project version from CMakeLists.txt"

start=$(date +%s)
say() { echo "== [installer +$(( $(date +%s) - start ))s] $*"; }

# --- the inputs -------------------------------------------------------------------------------
find_one() {
  local pattern=$1 found
  found=$(find "$dir" \( -path "$work" -o -name wineprefix -o -name CMakeFiles -o -name _deps \) -prune \
               -o -type f -name "$pattern" -print)
  [ -n "$found" ] || die "no $pattern in $dir"
  [ "$(printf '%s\n' "$found" | wc -l)" = 1 ] || die "more than one $pattern in $dir: $(echo $found)"
  printf '%s\n' "$found"
}
# (die inside $(...) ends the subshell only.)
installer=$(find_one 'Skyfon_RDS-*-setup.exe') || exit 1
program_2005=$(find_one Skyfon_RDS_2005.exe) || exit 1
program_2006=$(find_one Skyfon_RDS_2006.exe) || exit 1
console_2005=$(find_one Skyfon_RDS_2005.com) || exit 1
console_2006=$(find_one Skyfon_RDS_2006.com) || exit 1
tool=$(find_one skyfon_key_access.exe) || exit 1
window_texts=$(find_one skyfon_window_texts.exe) || exit 1

# All of one machine (pe_machine: x-session.sh).
arch=$(pe_machine "$installer")
for f in "$program_2005" "$program_2006" "$console_2005" "$console_2006" "$tool" "$window_texts"; do
  [ "$(pe_machine "$f")" = "$arch" ] || die "$f is $(pe_machine "$f"), the installer $arch"
done
echo "installer: $(basename "$installer") ($arch), programs from ${program_2006%/*}, version $version"

# --- Wine of the installer's architecture -----------------------------------------------------
case "$arch" in
  amd64)
    if [ "${SKYFON_WINDOWS_SKIP_INSTALL:-0}" != 1 ]; then bash "$src/scripts/install-deps.sh" windows64; fi
    loader=
    for candidate in /usr/lib/wine/wine64 /usr/lib64/wine/wine64 "$(command -v wine64 || true)"; do
      if [ -n "$candidate" ] && [ -x "$candidate" ]; then loader=$candidate; break; fi
    done
    [ -n "$loader" ] || die "Wine's 64-bit loader (wine64) is not installed"
    export WINEARCH=win64 WINELOADER=$loader
    view=/reg:64 other_view=/reg:32 ;;
  x86)
    probe_status=0
    probe=$(bash "$src/scripts/probe-i386.sh") || probe_status=$?
    if [ "$probe_status" != 0 ]; then
      echo "installer: the x86 installer cannot run here: $probe (32-bit Wine needs them)"
      exit 2
    fi
    if [ "${SKYFON_WINDOWS_SKIP_INSTALL:-0}" != 1 ]; then bash "$src/scripts/install-deps.sh" windows; fi
    loader=$(command -v wine) || die "no wine command"
    export WINEARCH=win32
    view='' other_view='' ;;
  *) die "$installer is not an x86 or amd64 Windows program ($arch)" ;;
esac
# The licence page is read with real input events and the X clipboard.
if [ "${SKYFON_WINDOWS_SKIP_INSTALL:-0}" != 1 ]; then bash "$src/scripts/install-deps.sh" windows-app; fi
for tool_needed in Xvfb timeout cmp xdotool xclip; do
  command -v "$tool_needed" >/dev/null || die "$tool_needed is not installed"
done

rm -rf "$work"
mkdir -p "$work"
export WINEPREFIX=${SKYFON_INSTALLER_PREFIX:-$work/wineprefix} WINEDEBUG=-all
# No Mono, no Gecko; no menu entries of the Linux desktop made from the start-menu shortcuts.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset WAYLAND_DISPLAY
xvfb_pid=
cleanup() {
  wineserver -k 2>/dev/null || true   # this script's own prefix only (WINEPREFIX above)
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; fi
}
trap cleanup EXIT

# Every Wine program of the run sees the same X server: the first program of a session starts
# Wine's desktop process, and one started without a display keeps later windows from coming up.
if [ -z "${DISPLAY:-}" ]; then
  start_xvfb "$work" || die "Xvfb did not start: $(tail -n 1 "$work/xvfb.log")"
  xvfb_pid=$XVFB_PID
fi

say "fresh $WINEARCH prefix ($loader)"
# Its server kept up until the end, so that no step pays for Wine's start-up; in the QEMU machine
# the prefix comes from the copy its root keeps (scripts/wine-guest.sh).
bash "$src/scripts/wine-prefix.sh" "$loader" "${SKYFON_GUEST_KEPT:-}" "${SKYFON_GUEST_NEW:-}" ||
  die "Wine ($loader) cannot make the prefix here"

# --- checks -----------------------------------------------------------------------------------
passed=0 failed=0
ok() { echo "installer: ok   $1"; passed=$((passed + 1)); }
bad() { echo "installer: FAIL $1"; failed=$((failed + 1)); }
check() {   # check <label> <command...>
  local label=$1; shift
  if "$@"; then ok "$label"; else bad "$label"; fi
}

# run <seconds> <log> <windows program> [args]: runs it, its output in <log>; the exit code.
run() {
  local seconds=$1 log=$2; shift 2
  timeout "$seconds" "$loader" "$@" </dev/null >"$log" 2>&1
}
# The data of one registry value (as text), empty when absent; the exit code says which.
reg_value() {
  local key=$1 name=$2 out
  out=$(timeout 60 "$loader" reg query "$key" /v "$name" $view </dev/null 2>/dev/null | tr -d '\r') || return 1
  printf '%s\n' "$out" | sed -n -E "s/^ +$name +REG_[A-Z_]+ *//p"
}
key_exists() {   # key_exists <key> [view flag]
  timeout 60 "$loader" reg query "$1" ${2-$view} </dev/null >/dev/null 2>&1
}
expect_value() {   # expect_value <key> <name> <expected data>
  local got
  got=$(reg_value "$1" "$2") || { echo "    $2: absent" >&2; return 1; }
  [ "$got" = "$3" ] || { echo "    $2: '$got', expected '$3'" >&2; return 1; }
}

instdir_win='C:\Program Files\Skyfon RDS'
instdir=$WINEPREFIX/drive_c/Program\ Files/Skyfon\ RDS
menu=$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start\ Menu/Programs/Skyfon\ RDS
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Skyfon RDS'
program_key='HKLM\Software\Velmora\Skyfon ULTRA'
settings_key="$program_key\\v2.0"

# The user's own Path, with an entry that names a variable (REG_EXPAND_SZ): the installer's PATH
# choice adds to it and the uninstaller gives it back as it was.
env_key='HKCU\Environment'
user_path='C:\tools;%SystemRoot%\extra'
timeout 60 "$loader" reg add "$env_key" /v Path /t REG_EXPAND_SZ /d "$user_path" /f </dev/null >/dev/null 2>&1
path_type() { timeout 60 "$loader" reg query "$env_key" /v Path </dev/null 2>/dev/null | tr -d '\r' | awk '$1 == "Path" { print $2 }'; }
expect_path() {   # expect_path <data>: the user's Path is <data>, still REG_EXPAND_SZ
  local got type
  got=$(reg_value "$env_key" Path) || { echo "    Path: absent" >&2; return 1; }
  type=$(path_type)
  [ "$got" = "$1" ] && [ "$type" = REG_EXPAND_SZ ] || { echo "    Path: '$got' ($type), expected '$1' (REG_EXPAND_SZ)" >&2; return 1; }
}

# A fresh machine has no settings key; the check mode says so and fails.
check "before the install the check mode finds no settings key" \
  eval '! run 120 "$work/check-before.log" "$tool" check && grep -q "does not exist" "$work/check-before.log"'

# --- the welcome and licence pages -----------------------------------------------------------
# Started as a user starts it (no /S), the installer shows its welcome page; Next (Return, the
# page's default button) shows the licence. The welcome page is taken as drawn once two pictures
# of the window in a row are alike, and the licence page as come once the picture differs from
# it (a page that never changes fails the check). The licence's text is taken
# the way a user would copy it: a click into the text, Ctrl+A, Ctrl+C (Wine shares the clipboard
# with X); it must be the sources' LICENSE, word for word. Cancel, and Yes to the question that
# follows, must end the installer with NSIS's exit code for a cancelled setup (1), nothing
# installed.
# The window title is the installer's caption, "<name> Setup" and a blank.
setup_title="^Skyfon RDS ${version//./\\.} Setup"
licence_status=
licence_page_shows_license() {
  local pid win='' box='' X Y WIDTH HEIGHT SCREEN WINDOW
  printf '' | xclip -selection clipboard
  timeout 300 "$loader" "$installer" </dev/null >"$work/licence-page.log" 2>&1 &
  pid=$!
  for _ in $(seq 600); do
    win=$(xdotool search --onlyvisible --name "$setup_title" 2>/dev/null | head -n 1)
    [ -n "$win" ] && break
    alive "$pid" || break
    sleep 0.1
  done
  if [ -z "$win" ]; then
    echo "    no installer window appeared: $(tail -n 3 "$work/licence-page.log")" >&2
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
    licence_status=no-window
    return 1
  fi
  eval "$(xdotool getwindowgeometry --shell "$win")"
  local welcome='' now='' turned=''
  for _ in $(seq 600); do
    now=$(timeout 60 import -window "$win" png:- 2>/dev/null | md5sum | cut -d' ' -f1)
    [ -n "$welcome" ] && [ "$now" = "$welcome" ] && break
    welcome=$now
    alive "$pid" || break
    sleep 0.1
  done
  timeout 60 import -window "$win" "$work/welcome-page.png" 2>/dev/null
  xdotool windowfocus --sync "$win" key --clearmodifiers Return
  for _ in $(seq 600); do
    now=$(timeout 60 import -window "$win" png:- 2>/dev/null | md5sum | cut -d' ' -f1)
    [ "$now" != "$welcome" ] && { turned=1; break; }
    alive "$pid" || break
    sleep 0.1
  done
  if [ -z "$turned" ]; then
    echo "    Next on the welcome page showed no other page" >&2
  fi
  # Into the text, right of its lines: a click on one of the web addresses in it would open a
  # browser. Repeated until the copy arrives, as the page may still be coming up.
  # At most two minutes in all: a clipboard owner that does not answer holds xclip up.
  : >"$work/licence-page.txt"
  local copy_until=$((SECONDS + 120))
  while [ "$SECONDS" -lt "$copy_until" ]; do
    xdotool mousemove "$((X + WIDTH * 88 / 100))" "$((Y + HEIGHT / 2))" click 1 \
            key --clearmodifiers ctrl+a ctrl+c
    timeout 5 xclip -o -selection clipboard 2>/dev/null | tr -d '\r' >"$work/licence-page.txt"
    [ -s "$work/licence-page.txt" ] && break
    alive "$pid" || break
    sleep 0.1
  done
  timeout 60 import -window "$win" "$work/licence-page.png" 2>/dev/null
  # Cancel (Escape), then Yes (Return) in the question box, the second window of that title.
  xdotool key --clearmodifiers Escape
  for _ in $(seq 300); do
    box=$(xdotool search --onlyvisible --name "$setup_title" 2>/dev/null | grep -vx "$win" | head -n 1)
    [ -n "$box" ] && break
    alive "$pid" || break
    sleep 0.1
  done
  if [ -n "$box" ]; then
    xdotool windowfocus --sync "$box" key --clearmodifiers Return
  fi
  for _ in $(seq 300); do
    alive "$pid" || break
    sleep 0.1
  done
  if alive "$pid"; then
    echo "    the installer did not end after Cancel and Yes" >&2
    kill "$pid" 2>/dev/null
  fi
  wait "$pid" 2>/dev/null
  licence_status=$?
  cmp -s "$work/licence-page.txt" "$src/LICENSE" || {
    echo "    the page's text ($(wc -c <"$work/licence-page.txt") bytes, in $work/licence-page.txt) is not LICENSE" >&2
    return 1
  }
}
check "started without /S, the installer welcomes, then Next shows the licence: LICENSE, word for word" \
  licence_page_shows_license
cancelled_leaves_nothing() {
  [ "$licence_status" = 1 ] || { echo "    exit code $licence_status" >&2; return 1; }
  [ ! -e "$instdir" ] || { echo "    $instdir exists" >&2; return 1; }
  [ ! -e "$menu" ] || { echo "    $menu exists" >&2; return 1; }
  ! key_exists "$uninstall_key" || { echo "    the uninstall entry exists" >&2; return 1; }
}
check "Cancel on the licence page ends the installer (exit 1) with nothing installed" \
  cancelled_leaves_nothing

say "silent install"
install_status=0
run 300 "$work/install.log" "$installer" /S || install_status=$?
check "silent install exits 0 (got $install_status)" test "$install_status" = 0
if [ "$install_status" = 2 ]; then
  # Exit 2 is the permission step's failure, whose message a silent install shows nobody: the
  # step is run once more by itself, for its message (the install stays counted as failed).
  grant_status=0
  run 120 "$work/grant-after-failure.log" "$tool" grant || grant_status=$?
  echo "    the permission step by itself: exit $grant_status: $(tr '\r\n' '  ' <"$work/grant-after-failure.log")" >&2
fi

same_file() {   # same_file <installed> <original>
  [ -f "$1" ] || { echo "    missing: $1" >&2; return 1; }
  cmp -s "$1" "$2" || { echo "    differs from $2: $1" >&2; return 1; }
}
check "Skyfon_RDS_2005.exe installed, the build's own" same_file "$instdir/Skyfon_RDS_2005.exe" "$program_2005"
check "Skyfon_RDS_2006.exe installed, the build's own" same_file "$instdir/Skyfon_RDS_2006.exe" "$program_2006"
check "Skyfon_RDS_2005.com installed, the build's own" same_file "$instdir/Skyfon_RDS_2005.com" "$console_2005"
check "Skyfon_RDS_2006.com installed, the build's own" same_file "$instdir/Skyfon_RDS_2006.com" "$console_2006"
check "LICENSE installed beside the programs, the sources' own" same_file "$instdir/LICENSE" "$src/LICENSE"
check "the uninstaller installed" test -f "$instdir/Uninstall.exe"
installed_files=$(cd "$instdir" 2>/dev/null && find . -mindepth 1 | LC_ALL=C sort | tr '\n' ' ')
check "nothing else in the folder (found: $installed_files)" \
  test "$installed_files" = "./LICENSE ./Skyfon_RDS_2005.com ./Skyfon_RDS_2005.exe ./Skyfon_RDS_2006.com ./Skyfon_RDS_2006.exe ./Uninstall.exe "
check "the permission step was not installed" \
  test -z "$(find "$WINEPREFIX/drive_c" -name skyfon_key_access.exe -not -path '*/Temp/*' -print -quit)"

shortcut_to() {   # shortcut_to <.lnk> <program file name>
  [ -f "$1" ] || { echo "    missing: $1" >&2; return 1; }
  tr '\0' '\n' <"$1" | grep -qxF "$instdir_win\\$2" || { echo "    $1 does not name $instdir_win\\$2" >&2; return 1; }
}
check "start-menu shortcut of the 2005 program" shortcut_to "$menu/Skyfon RDS - 2005 card.lnk" Skyfon_RDS_2005.exe
check "start-menu shortcut of the 2006 program" \
  shortcut_to "$menu/Skyfon RDS - 2006 and later cards.lnk" Skyfon_RDS_2006.exe
check "no other start-menu entries" test "$(find "$menu" -mindepth 1 2>/dev/null | wc -l)" = 2

check "uninstall entry: DisplayName" expect_value "$uninstall_key" DisplayName "Skyfon RDS"
check "uninstall entry: DisplayVersion $version" expect_value "$uninstall_key" DisplayVersion "$version"
check "uninstall entry: Publisher" expect_value "$uninstall_key" Publisher "Velmora"
check "uninstall entry: InstallLocation" expect_value "$uninstall_key" InstallLocation "$instdir_win"
check "uninstall entry: UninstallString" \
  expect_value "$uninstall_key" UninstallString "\"$instdir_win\\Uninstall.exe\""
check "uninstall entry: QuietUninstallString" \
  expect_value "$uninstall_key" QuietUninstallString "\"$instdir_win\\Uninstall.exe\" /S"
check "uninstall entry: NoModify, NoRepair" \
  eval 'expect_value "$uninstall_key" NoModify 0x1 && expect_value "$uninstall_key" NoRepair 0x1'
size_kib=$(( $(du -sk --apparent-size "$instdir" 2>/dev/null | cut -f1 || echo 0) ))
estimated=$(reg_value "$uninstall_key" EstimatedSize || true)
check "uninstall entry: EstimatedSize ${estimated:-absent} near the folder's $size_kib KiB" \
  eval '[ -n "$estimated" ] && [ $((estimated)) -ge $((size_kib * 9 / 10)) ] && [ $((estimated)) -le $((size_kib * 11 / 10 + 8)) ]'

check "settings key in the programs' view (${view:-the only view})" key_exists "$settings_key"
if [ -n "$other_view" ]; then
  check "no settings key and no uninstall entry in the other view ($other_view)" \
    eval '! key_exists "$settings_key" "$other_view" && ! key_exists "$uninstall_key" "$other_view"'
fi
check "the Users group has full control on both keys (skyfon_key_access check)" \
  run 120 "$work/check-installed.log" "$tool" check

# The same installer again over the installation, as an update of the same version would run.
menu_before=$(cd "$menu" 2>/dev/null && find . | sort | tr '\n' ' ')
again_status=0
run 300 "$work/install-again.log" "$installer" /S || again_status=$?
again_same() {
  [ "$again_status" = 0 ] || { echo "    exit code $again_status" >&2; return 1; }
  [ "$(cd "$instdir" && find . -mindepth 1 | LC_ALL=C sort | tr '\n' ' ')" = "$installed_files" ] &&
    [ "$(cd "$menu" && find . | sort | tr '\n' ' ')" = "$menu_before" ] &&
    same_file "$instdir/Skyfon_RDS_2006.exe" "$program_2006" &&
    expect_value "$uninstall_key" InstallLocation "$instdir_win" &&
    run 120 "$work/check-again.log" "$tool" check
}
check "installing again over it exits 0 and leaves the same files, shortcuts, entry and grant" again_same

# --- the program folder on the user's PATH ---------------------------------------------------
check "the silent install without /PATH leaves the user's Path as it was" expect_path "$user_path"
path_status=0
run 300 "$work/install-path.log" "$installer" /S /PATH || path_status=$?
check "installing with /PATH exits 0 (got $path_status) and puts the folder at the end of the user's Path" \
  expect_path "$user_path;$instdir_win"
run 300 "$work/install-path-again.log" "$installer" /S /PATH
check "installing with /PATH once more does not add it twice" expect_path "$user_path;$instdir_win"
# A prompt opened afterwards, anywhere, finds the companion by its bare name.
printf '@cd /d C:\\\r\n@Skyfon_RDS_2006 --version\r\n@exit /b %%ERRORLEVEL%%\r\n' \
  >"$WINEPREFIX/drive_c/windows/temp/skyfon-anywhere.bat"
anywhere_status=0
run 120 "$work/console-anywhere.log" cmd /c 'C:\windows\temp\skyfon-anywhere.bat' || anywhere_status=$?
check "in C:\\, Skyfon_RDS_2006 --version typed in cmd answers through the Path: ERRORLEVEL $anywhere_status, $(head -n 1 "$work/console-anywhere.log" | tr -d '\r')" \
  eval '[ "$anywhere_status" = 0 ] && grep -q "^Skyfon_RDS_2006\.exe .* $version" "$work/console-anywhere.log"'
rm -f "$WINEPREFIX/drive_c/windows/temp/skyfon-anywhere.bat"

# --- the installed programs -------------------------------------------------------------------
say "the installed programs"
for g in 2005 2006; do
  run 120 "$work/version-$g.log" "$instdir/Skyfon_RDS_$g.exe" --version
  check "Skyfon_RDS_$g --version names program and version $version: $(head -n 1 "$work/version-$g.log" | tr -d '\r')" \
    grep -q "Skyfon_RDS_$g.* $version" "$work/version-$g.log"
done

# The name typed in cmd in the installed folder runs the companion, which passes the program's
# answer and exit status on (a batch file: its ERRORLEVEL is the one cmd saw).
for g in 2005 2006; do
  printf '@cd /d "%s"\r\n@Skyfon_RDS_%s --version\r\n@exit /b %%ERRORLEVEL%%\r\n' "$instdir_win" "$g" \
    >"$WINEPREFIX/drive_c/windows/temp/skyfon-version.bat"
  console_status=0
  run 120 "$work/console-version-$g.log" cmd /c 'C:\windows\temp\skyfon-version.bat' || console_status=$?
  check "Skyfon_RDS_$g --version typed in cmd (the .com): ERRORLEVEL $console_status, $(head -n 1 "$work/console-version-$g.log" | tr -d '\r')" \
    eval '[ "$console_status" = 0 ] && grep -q "^Skyfon_RDS_$g\.exe .* $version" "$work/console-version-$g.log"'
done
rm -f "$WINEPREFIX/drive_c/windows/temp/skyfon-version.bat"

# started_with_trace <generation>: starts the installed program on the simulated card and waits
# up to 60 s for its first activation to reach the card (an I2C write in the trace).
started_with_trace() {
  local g=$1 trace=$work/trace-$1.txt pid status=1
  : >"$trace"
  SKYFON_DRIVER=sim SKYFON_SIM_TRACE=$trace \
    timeout 180 "$loader" "$instdir/Skyfon_RDS_$g.exe" </dev/null >"$work/start-$g.log" 2>&1 &
  pid=$!
  for _ in $(seq 600); do
    if grep -q '^i2c ' "$trace"; then status=0; break; fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  [ "$status" = 0 ] || echo "    no I2C write in $trace; the program said: $(tail -n 3 "$work/start-$g.log")" >&2
  return "$status"
}
for g in 2005 2006; do
  check "Skyfon_RDS_$g started on $DISPLAY writes the simulated card's trace" started_with_trace "$g"
done

# --- with a copy of the program running -----------------------------------------------------
# Neither the installer nor the uninstaller may report success around a running copy: silent, they
# end with exit code 32 and change nothing; with pages, a box names the copy, No looks again, Yes
# closes it, Cancel ends with nothing changed. "Nothing changed": the folder's files with their
# sizes and times, the shortcuts and the uninstall entry are as before.
state_of() {
  (cd "$instdir" 2>/dev/null && find . -mindepth 1 -printf '%P %s %T@\n' | LC_ALL=C sort)
  echo "-- start menu"
  (cd "$menu" 2>/dev/null && find . -mindepth 1 | LC_ALL=C sort)
  echo "-- uninstall entry"
  timeout 60 "$loader" reg query "$uninstall_key" $view </dev/null 2>&1 | tr -d '\r'
}
unchanged() {   # unchanged <state before>
  local now; now=$(state_of)
  [ "$now" = "$1" ] || { diff <(printf '%s\n' "$1") <(printf '%s\n' "$now") | head -n 12 >&2; return 1; }
}
# start_running <gen>: the installed program on the simulated card, left running once its first
# activation reached the card; its process in running_pid.
running_pid=
start_running() {
  local g=$1 trace=$work/running-$1.txt
  : >"$trace"
  SKYFON_DRIVER=sim SKYFON_SIM_TRACE=$trace \
    timeout 1800 "$loader" "$instdir/Skyfon_RDS_$g.exe" </dev/null >"$work/running-$g.log" 2>&1 &
  running_pid=$!
  # Generous: in the QEMU machine under load a start has taken minutes.
  for _ in $(seq 6000); do
    grep -q '^i2c ' "$trace" && return 0
    alive "$running_pid" || break
    sleep 0.1
  done
  echo "    the program did not come up: $(tail -n 3 "$work/running-$g.log")" >&2
  return 1
}
# As the user does: Alt+F4 on the window (focused directly where no window manager activates it),
# else, after two minutes, the process ends.
stop_running() {
  local win until_=$((SECONDS + 120))
  alive "$running_pid" || return 0
  win=$(xdotool search --onlyvisible --name '^Skyfon 200' 2>/dev/null | head -n 1)
  if [ -n "$win" ]; then
    xdotool windowactivate --sync "$win" >/dev/null 2>&1 || xdotool windowfocus --sync "$win" >/dev/null 2>&1
    xdotool key --clearmodifiers alt+F4 >/dev/null 2>&1
  fi
  while alive "$running_pid" && [ "$SECONDS" -lt "$until_" ]; do sleep 0.1; done
  alive "$running_pid" && kill "$running_pid"
  wait "$running_pid" 2>/dev/null
  return 0
}
# The uninstaller as its own copy in the temporary folder (see the silent uninstall below), with
# the given switches; the exit code.
uninstaller_copy_run() {   # uninstaller_copy_run <log> [switches]
  local log=$1 status=0 dir=$WINEPREFIX/drive_c/windows/temp/skyfon-uninstall-copy; shift
  mkdir -p "$dir"
  cp "$instdir/Uninstall.exe" "$dir/Un_A.exe"
  printf '@"C:\\windows\\temp\\skyfon-uninstall-copy\\Un_A.exe" %s _?=%s\r\n@exit /b %%ERRORLEVEL%%\r\n' \
    "$*" "$instdir_win" >"$dir/uninstall.bat"
  run 600 "$log" cmd /c 'C:\windows\temp\skyfon-uninstall-copy\uninstall.bat' || status=$?
  rm -rf "$dir"
  return "$status"
}
# wait_new_window <title pattern> <ids to pass over> <pid>: the id of a visible window of that
# title other than those, while <pid> runs (at most 300 s).
wait_new_window() {
  local title=$1 skip=" $2 " pid=$3 id until_=$((SECONDS + 300))
  while [ "$SECONDS" -lt "$until_" ]; do
    for id in $(xdotool search --onlyvisible --name "$title" 2>/dev/null); do
      [[ $skip == *" $id "* ]] || { echo "$id"; return 0; }
    done
    alive "$pid" || return 1
    sleep 0.2
  done
  return 1
}
# box_text <title> <file>: the texts of the visible windows whose title begins with <title> (a
# message box's question and buttons), as the windows hold them (skyfon_window_texts.exe; Wine's
# message box copies nothing on Ctrl+C). Waits until one names the running program (at most 60 s).
box_text() {
  local until_=$((SECONDS + 60))
  while :; do
    run 60 "$2" "$window_texts" "$1"
    tr -d '\r' <"$2" >"$2.tmp" && mv "$2.tmp" "$2"
    grep -q 'Skyfon_RDS_2006\.exe' "$2" && return 0
    [ "$SECONDS" -lt "$until_" ] || return 1
    sleep 0.2
  done
}
# ended_with <pid> <seconds>: waits for the process to end; its exit code in ended_status.
ended_status=
ended_with() {
  local pid=$1 until_=$((SECONDS + $2))
  while alive "$pid" && [ "$SECONDS" -lt "$until_" ]; do sleep 0.2; done
  if alive "$pid"; then kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; ended_status=killed; return 1; fi
  wait "$pid"; ended_status=$?
}

say "with Skyfon_RDS_2006 running"
if start_running 2006; then
  state_before=$(state_of)
  status=0
  run 300 "$work/install-running.log" "$installer" /S || status=$?
  check "silent install while Skyfon_RDS_2006.exe runs: exit code 32 (got $status)" test "$status" = 32
  check "silent install while it runs: nothing changed (files and their times, shortcuts, entry)" \
    unchanged "$state_before"
  check "silent install while it runs: the program runs on" alive "$running_pid"
  status=0
  uninstaller_copy_run "$work/uninstall-running.log" /S || status=$?
  check "silent uninstall while Skyfon_RDS_2006.exe runs: exit code 32 (got $status)" test "$status" = 32
  check "silent uninstall while it runs: nothing removed (files, shortcuts, entry, uninstaller)" \
    unchanged "$state_before"
  check "silent uninstall while it runs: the program runs on" alive "$running_pid"

  # The installer with its pages: the box names the running program; No while it still runs
  # brings the box again; Yes closes it (the program ends) and the welcome page follows; Cancel
  # there ends setup with exit code 1 and nothing changed.
  pages_install_running() {
    local pid box box2 page question
    timeout 900 "$loader" "$installer" </dev/null >"$work/pages-running.log" 2>&1 &
    pid=$!
    box=$(wait_new_window "$setup_title" "" "$pid") || { echo "    no window came up" >&2; ended_with "$pid" 5; return 1; }
    sleep 1
    timeout 60 import -window "$box" "$work/running-box.png" 2>/dev/null
    box_text "Skyfon RDS $version Setup" "$work/running-box.txt"
    if ! grep -q 'Skyfon_RDS_2006\.exe' "$work/running-box.txt"; then
      echo "    the first window does not name the running program: $(head -c 300 "$work/running-box.txt" | tr '\n' ' ')" >&2
      xdotool key --clearmodifiers Escape; sleep 1; xdotool key --clearmodifiers Return
      ended_with "$pid" 120; return 1
    fi
    xdotool windowfocus --sync "$box" key --clearmodifiers n
    box2=$(wait_new_window "$setup_title" "$box" "$pid") || { echo "    after No no box came again" >&2; ended_with "$pid" 5; return 1; }
    sleep 1
    box_text "Skyfon RDS $version Setup" "$work/running-box-again.txt"
    grep -q 'Skyfon_RDS_2006\.exe' "$work/running-box-again.txt" ||
      { echo "    after No the window is not the box again: $(head -c 200 "$work/running-box-again.txt")" >&2; ended_with "$pid" 5; return 1; }
    alive "$running_pid" || { echo "    the program ended without Yes" >&2; return 1; }
    xdotool windowfocus --sync "$box2" key --clearmodifiers y
    for _ in $(seq 600); do alive "$running_pid" || break; sleep 0.1; done
    alive "$running_pid" && { echo "    Yes did not close the program" >&2; ended_with "$pid" 5; return 1; }
    wait "$running_pid" 2>/dev/null
    page=$(wait_new_window "$setup_title" "$box $box2" "$pid") || { echo "    no welcome page after Yes" >&2; ended_with "$pid" 5; return 1; }
    sleep 2
    timeout 60 import -window "$page" "$work/running-welcome.png" 2>/dev/null
    xdotool windowfocus --sync "$page" key --clearmodifiers Escape
    question=$(wait_new_window "$setup_title" "$box $box2 $page" "$pid") &&
      xdotool windowfocus --sync "$question" key --clearmodifiers Return
    ended_with "$pid" 120
    [ "$ended_status" = 1 ] || { echo "    setup ended with $ended_status, not 1 (cancelled)" >&2; return 1; }
  }
  check "setup with pages while it runs: a box names Skyfon_RDS_2006.exe, No shows it again, Yes closes the program, Cancel on the welcome page ends with 1" \
    pages_install_running
  check "setup with pages: nothing changed" unchanged "$state_before"

  # The uninstaller with its pages: the box, then Cancel: exit code 1, nothing removed.
  pages_uninstall_running() {
    local bat_pid box status
    uninstaller_copy_run "$work/pages-uninstall-running.log" &
    bat_pid=$!
    box=$(wait_new_window "^Skyfon RDS ${version//./\\.} Uninstall" "" "$bat_pid") ||
      { echo "    no window came up" >&2; ended_with "$bat_pid" 5; return 1; }
    sleep 1
    timeout 60 import -window "$box" "$work/running-uninstall-box.png" 2>/dev/null
    box_text "Skyfon RDS $version Uninstall" "$work/running-uninstall-box.txt"
    grep -q 'Skyfon_RDS_2006\.exe' "$work/running-uninstall-box.txt" ||
      echo "    the box does not name the running program: $(head -c 300 "$work/running-uninstall-box.txt" | tr '\n' ' ')" >&2
    xdotool windowfocus --sync "$box" key --clearmodifiers Escape
    ended_with "$bat_pid" 120
    status=$ended_status
    grep -q 'Skyfon_RDS_2006\.exe' "$work/running-uninstall-box.txt" && [ "$status" = 1 ] ||
      { echo "    the uninstaller ended with $status, not 1 (cancelled)" >&2; return 1; }
  }
  if start_running 2006; then
    check "uninstaller with pages while it runs: a box names Skyfon_RDS_2006.exe, Cancel ends with 1" \
      pages_uninstall_running
    check "uninstaller with pages: nothing removed" unchanged "$state_before"
    check "uninstaller with pages: the program runs on" alive "$running_pid"
  else
    bad "Skyfon_RDS_2006 started again for the uninstaller's pages"
  fi
  stop_running
else
  bad "Skyfon_RDS_2006 started on the simulated card to run beside the installer"
fi

# --- silent uninstall -------------------------------------------------------------------------
# A value of the user's own: it must outlive the uninstall, as must whatever the programs stored.
timeout 60 "$loader" reg add "$settings_key" /v InstallerTest /d "kept" /f $view </dev/null >/dev/null 2>&1
settings_before=$(timeout 60 "$loader" reg query "$settings_key" $view </dev/null 2>&1 | tr -d '\r')
# "Start with Windows" checked in the installed 2006 program: the autostart value as the program
# writes it (the path quoted, as it has blanks). Another program's value beside it must stay.
run_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
autostart_value="\"$instdir_win\\Skyfon_RDS_2006.exe\""
timeout 60 "$loader" reg add "$run_key" /v "Skyfon ULTRA 3.0" /d "$autostart_value" /f $view </dev/null >/dev/null 2>&1
timeout 60 "$loader" reg add "$run_key" /v "Another Program" /d 'C:\other\other.exe' /f $view </dev/null >/dev/null 2>&1
check "the autostart value names the installed program before the uninstall" \
  expect_value "$run_key" "Skyfon ULTRA 3.0" "$autostart_value"

# The uninstaller copies itself into the temporary folder and starts the copy with
# "_?=<folder>" (so that the copy can delete the original and the folder), and returns at once.
# The same is done here by hand, so that the script waits for the copy and sees its exit code.
# "_?=" must be the command line's last text, unquoted although the folder has blanks: a batch
# file of Wine's cmd, which also waits for the uninstaller (a GUI program), passes it so.
say "silent uninstall"
uninstall_status=0
copy_dir=$WINEPREFIX/drive_c/windows/temp/skyfon-uninstall
if [ -f "$instdir/Uninstall.exe" ]; then
  mkdir -p "$copy_dir"
  cp "$instdir/Uninstall.exe" "$copy_dir/Un_A.exe"
  printf '@"C:\\windows\\temp\\skyfon-uninstall\\Un_A.exe" /S _?=%s\r\n@exit /b %%ERRORLEVEL%%\r\n' \
    "$instdir_win" >"$copy_dir/uninstall.bat"
  run 300 "$work/uninstall.log" cmd /c 'C:\windows\temp\skyfon-uninstall\uninstall.bat' ||
    uninstall_status=$?
  rm -rf "$copy_dir"
else
  uninstall_status=missing
fi
check "silent uninstall exits 0 (got $uninstall_status)" test "$uninstall_status" = 0

left=$( [ -e "$instdir" ] && cd "$instdir" && find . -mindepth 1 | tr '\n' ' ')
check "the program folder is gone${left:+ (left: $left)}" test ! -e "$instdir"
check "the start-menu folder is gone" test ! -e "$menu"
check "the uninstall entry is gone" eval '! key_exists "$uninstall_key"'
settings_after=$(timeout 60 "$loader" reg query "$settings_key" $view </dev/null 2>&1 | tr -d '\r')
settings_kept() {
  [ "$settings_after" = "$settings_before" ] || { printf '    before:\n%s\n    after:\n%s\n' "$settings_before" "$settings_after" >&2; return 1; }
  printf '%s\n' "$settings_after" | grep -q "InstallerTest.*kept"
}
check "the settings key and its $(printf '%s\n' "$settings_before" | grep -c ' REG_') values are kept" settings_kept
check "the autostart value that named the removed program is gone" \
  eval '! reg_value "$run_key" "Skyfon ULTRA 3.0" >/dev/null'
check "another program's autostart value stays" expect_value "$run_key" "Another Program" 'C:\other\other.exe'
check "the user's Path is as it was before /PATH" expect_path "$user_path"
check "the Users group keeps full control (skyfon_key_access check)" \
  run 120 "$work/check-after.log" "$tool" check
check "no program file or companion left anywhere on drive C:" \
  test -z "$(find "$WINEPREFIX/drive_c" \( -iname 'Skyfon_RDS_*.exe' -o -iname 'Skyfon_RDS_*.com' \) -print -quit)"

say "done"
echo "installer: $passed passed, $failed failed"
[ "$failed" = 0 ]
