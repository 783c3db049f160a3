#!/usr/bin/env bash
# Package stage: builds the Debian package (cpack -G DEB), checks it with lintian and the installed
# desktop entries and AppStream data with desktop-file-validate and appstreamcli, installs it with
# apt-get and runs the INSTALLED /usr/bin/Skyfon_RDS_2006 as a user starts it: on a virtual X
# server (Xvfb), on the simulated card, with a home, settings and runtime folder of its own. The
# card's trace must show the first activation, the installed program's own client must reach the
# running window (--status) and name the package's version (--version), SIGTERM must close it
# normally and the settings file must hold what it stored. Then the package is purged: nothing of
# it may be left but the user's settings. The package is removed on every way out.
# Ends with the line "package: N passed, N failed"; exits non-zero when a check failed or a tool
# cannot run.
#
# Usage: scripts/ci-package.sh [build folder]   (default: build-ci, the native stage's folder;
#                                                configured with the ci preset when it is not)
# Environment: JOBS (parallel build jobs, default nproc),
#              SKYFON_PACKAGE_SKIP_INSTALL=1 (do not install the tools this stage needs).
set -uo pipefail
cd "$(dirname "$0")/.."
src=$PWD
. scripts/x-session.sh
build=$(realpath -m "${1:-$src/build-ci}")
jobs=${JOBS:-$(nproc)}
package=skyfon-rds
program=Skyfon_RDS_2006

passed=0
failed=0
fail() {  # one line saying what cannot run, then the closing line
  echo "ci-package: $*" >&2
  echo "package: $passed passed, $((failed + 1)) failed"
  exit 1
}
# check NAME COMMAND...: runs one check and counts it.
check() {
  local name=$1
  shift
  if "$@"; then
    echo "ok      $name"
    passed=$((passed + 1))
  else
    echo "FAILED  $name"
    failed=$((failed + 1))
  fi
}

stage_start=$(date +%s)
stage() { echo "== [package +$(( $(date +%s) - stage_start ))s] $*"; }

stage "packages"
if [ "${SKYFON_PACKAGE_SKIP_INSTALL:-0}" != 1 ]; then
  bash "$src/scripts/install-deps.sh" package >/dev/null || fail "installing the package-stage tools failed"
fi
for tool in cmake ninja cpack dpkg-shlibdeps lintian desktop-file-validate appstreamcli Xvfb man \
            apt-get dpkg-deb; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done

tmp=$(mktemp -d)
xvfb_pid=""
prog_pid=""
installed() { dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; }
cleanup() {
  if [ -n "$prog_pid" ] && alive "$prog_pid"; then
    kill -KILL "$prog_pid" 2>/dev/null
    wait "$prog_pid" 2>/dev/null
  fi
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  fi
  if installed; then
    echo "ci-package: removing $package" >&2
    DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -qq "$package" >/dev/null 2>&1
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

stage "build in $build"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake --preset ci -G Ninja -B "$build" >/dev/null || fail "configuring $build failed"
fi
cmake --build "$build" -j "$jobs" --target Skyfon_RDS_2005 Skyfon_RDS_2006 ||
  fail "building the programs failed"
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB) >"$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log"; fail "cpack failed"; }
deb=$(ls "$build"/packages/*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || fail "cpack made no .deb"
version=$(dpkg-deb -f "$deb" Version)
echo "$deb: $(stat -c %s "$deb") bytes, version $version"

stage "the package file"
check "lintian: no errors, no warnings" lintian --fail-on error,warning "$deb"
# Only the two programs go to /usr/bin: no test programs, benchmarks or fuzz targets.
only_the_programs() {
  local programs
  programs=$(dpkg-deb -c "$deb" | awk '{print $NF}' | grep -E '^\./usr/bin/.+[^/]$' | sort | tr '\n' ' ')
  [ "$programs" = "./usr/bin/Skyfon_RDS_2005 ./usr/bin/Skyfon_RDS_2006 " ] ||
    { echo "programs in the package: $programs"; return 1; }
}
check "the package holds both programs and nothing else in /usr/bin" only_the_programs
depends_on_qt() {
  dpkg-deb -f "$deb" Depends | grep -q 'libqt6widgets6' ||
    { echo "Depends: $(dpkg-deb -f "$deb" Depends)"; return 1; }
}
check "dependencies computed from the programs" depends_on_qt

stage "install"
# Every file of the package, also where the machine's dpkg leaves out manuals and documentation
# (path-exclude in the dpkg.cfg.d of minimal container images).
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o 'DPkg::Options::=--path-include=/*' "$deb" \
  >"$tmp/apt.log" 2>&1 ||
  { cat "$tmp/apt.log"; fail "apt-get install $deb failed"; }
dpkg -L "$package" | sort >"$tmp/files"
installed_files_in_place() {
  local f missing=0
  for f in /usr/bin/Skyfon_RDS_2005 /usr/bin/Skyfon_RDS_2006 \
           /usr/share/applications/io.github.skyfon.skyfon_rds_2005.desktop \
           /usr/share/applications/io.github.skyfon.skyfon_rds_2006.desktop \
           /usr/share/metainfo/io.github.skyfon.skyfon_rds_2005.metainfo.xml \
           /usr/share/metainfo/io.github.skyfon.skyfon_rds_2006.metainfo.xml \
           /usr/share/icons/hicolor/scalable/apps/skyfon-rds.svg \
           /usr/share/icons/hicolor/{16x16,22x22,24x24,32x32,48x48,64x64,128x128,256x256}/apps/skyfon-rds.png \
           /usr/share/man/man1/Skyfon_RDS_2005.1.gz /usr/share/man/man1/Skyfon_RDS_2006.1.gz \
           /usr/lib/udev/rules.d/60-skyfon-pci.rules \
           /usr/share/doc/$package/copyright /usr/share/doc/$package/changelog.gz \
           /usr/share/doc/$package/README.md.gz; do
    [ -f "$f" ] || { echo "missing: $f"; missing=1; }
  done
  return "$missing"
}
check "installed files in their FHS/XDG places" installed_files_in_place
# The README in the documentation folder is this source's, whole.
readme_installed() {
  zcmp -s "/usr/share/doc/$package/README.md.gz" "$src/README.md" ||
    { echo "/usr/share/doc/$package/README.md.gz is not $src/README.md"; return 1; }
}
check "the README is installed in /usr/share/doc/$package" readme_installed
check "desktop-file-validate on the installed entries" \
  desktop-file-validate /usr/share/applications/io.github.skyfon.skyfon_rds_200{5,6}.desktop
check "appstreamcli validate on the installed metainfo" \
  appstreamcli validate --no-net /usr/share/metainfo/io.github.skyfon.skyfon_rds_200{5,6}.metainfo.xml
# The licence as the package names it: the copyright file for all files (lintian checks its form
# and the pointer to the GPL's text), and the AppStream data that software centres show.
names_the_licence() {
  local copyright=/usr/share/doc/$package/copyright licence m bad=0
  licence=$(awk '/^Files: \*$/ { p = 1 } p && /^License:/ { print $2; exit }' "$copyright")
  [ "$licence" = GPL-3.0+ ] || { echo "$copyright: 'Files: *' has the licence '$licence'"; bad=1; }
  for m in /usr/share/metainfo/io.github.skyfon.skyfon_rds_200{5,6}.metainfo.xml; do
    grep -q '<project_license>GPL-3.0-or-later</project_license>' "$m" ||
      { echo "$m: project_license is not GPL-3.0-or-later"; bad=1; }
  done
  return "$bad"
}
check "the copyright file and the AppStream data name the licence GPL-3.0-or-later" names_the_licence

# Each option of --help is in the man page with the same description (the man page joins the
# lines of a description, ends it with a full stop and sets a <placeholder> in italics).
man_says_what_help_says() {
  local exe=/usr/bin/$1 manual
  manual=$(LC_ALL=C MANWIDTH=1000 man --nh --nj -l "/usr/share/man/man1/$1.1.gz" 2>&1 | tr -s ' \t\n' ' ')
  # The descriptions stand at column 22, or at column 32 after a long name.
  "$exe" --help | awk '
      /^  --/ { if (d != "") print d
                d = substr($0, 21, 2) == "  " ? substr($0, 23) : substr($0, 33); next }
      /^     / && d != "" { sub(/^ +/, ""); d = d " " $0; next }
      { if (d != "") print d; d = "" }
      END { if (d != "") print d }' | tr -d '<>' >"$tmp/help-$1"
  [ -s "$tmp/help-$1" ] || { echo "no options in $1 --help"; return 1; }
  local bad=0 d
  while IFS= read -r d; do
    case "$manual" in *"$d."*) ;; *) echo "$1: not in the man page: $d"; bad=1 ;; esac
  done <"$tmp/help-$1"
  return "$bad"
}
# The manual of a window program: its window, each stored setting, examples for a playout and
# for now playing, as `man` shows the installed page.
man_explains_the_window() {
  local manual
  manual=$(LC_ALL=C MANWIDTH=1000 man --nh --nj -l "/usr/share/man/man1/$1.1.gz" 2>&1)
  local want bad=0
  for want in "THE WINDOW" "SETTINGS" "EXAMPLES" "Update RDS" "Start at login" "EncoderPortAllow" \
              "NowPlayingWhenStopped" "socat" "--now-playing /"; do
    grep -qF -- "$want" <<<"$manual" || { echo "$1: the manual lacks '$want'"; bad=1; }
  done
  return "$bad"
}
check "man page of Skyfon_RDS_2006 explains the window, the settings and the playout" \
  man_explains_the_window Skyfon_RDS_2006
check "man page of Skyfon_RDS_2005 says what its --help says" man_says_what_help_says Skyfon_RDS_2005
check "man page of Skyfon_RDS_2006 says what its --help says" man_says_what_help_says Skyfon_RDS_2006
version_is_the_package_version() {
  local said
  said=$(/usr/bin/$program --version)
  [ "$said" = "$program (Skyfon 2006/RDS) $version" ] || { echo "--version: $said"; return 1; }
}
check "--version names the package's version" version_is_the_package_version

stage "the installed program on a virtual X server"
start_xvfb "$tmp" || fail "Xvfb did not start: $(tr '\n' ' ' <"$tmp/xvfb.log")"
xvfb_pid=$XVFB_PID
home=$tmp/home
mkdir -p "$home" "$tmp/runtime"
chmod 700 "$tmp/runtime"
trace=$tmp/card-trace.txt
settings="$home/.config/Velmora/Skyfon ULTRA.ini"
# The environment of a user's session (a simple command, so that $! is the program itself).
as_user=(env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u SKYFON_SIM_CARD
         HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$tmp/runtime"
         SKYFON_DRIVER=sim SKYFON_SIM_TRACE="$trace")
"${as_user[@]}" /usr/bin/$program >"$tmp/program.log" 2>&1 &
prog_pid=$!

for _ in $(seq 600); do
  first_activation_done "$trace" 2>/dev/null && break
  alive "$prog_pid" || break
  sleep 0.1
done
# A first run on an empty store: the card opened (SDA and SCL high, pins made outputs), the
# transmitter off, tuned to the lowest frequency, then to the first-run 100 MHz at level 2, mono
# (the end-to-end case FirstRunEmptyStore).
printf '%s\n' "data 04" "data 0C" "dir 2F" "dir 2E" "i2c C0 06 D2 C0 00" "i2c C0 06 D6 C0 00" \
  "i2c C0 07 D0 C0 02" "data 2D" >"$tmp/expected-trace"
trace_is_the_first_activation() {
  diff -u "$tmp/expected-trace" "$trace" || { echo "program output:"; cat "$tmp/program.log"; return 1; }
}
check "the card's trace shows the first activation" trace_is_the_first_activation
status_answers() {
  "${as_user[@]}" /usr/bin/$program --status >"$tmp/status" 2>&1 || { cat "$tmp/status"; return 1; }
  grep -qx 'frequency=100.000MHz' "$tmp/status" && grep -qx 'power=2' "$tmp/status" &&
    grep -qx 'transmitter=off' "$tmp/status" && grep -qx 'card=open' "$tmp/status" || { cat "$tmp/status"; return 1; }
}
check "--status of the installed client reaches the running window" status_answers
closes_on_sigterm() {
  alive "$prog_pid" || { echo "the program ended early"; cat "$tmp/program.log"; return 1; }
  kill -TERM "$prog_pid"
  for _ in $(seq 300); do alive "$prog_pid" || break; sleep 0.1; done
  alive "$prog_pid" && { echo "still running 30 s after SIGTERM"; return 1; }
  local rc=0
  wait "$prog_pid" || rc=$?
  prog_pid=""
  [ "$rc" = 0 ] || { echo "exit status $rc"; cat "$tmp/program.log"; return 1; }
}
check "SIGTERM closes the window and the program ends with 0" closes_on_sigterm
settings_stored() {
  printf '%s\n' "[v2.0]" "Freq=100.000MHz" "Power=2" >"$tmp/expected-settings"
  diff -u "$tmp/expected-settings" <(grep -v '^$' "$settings")
}
check "the settings file holds the first run's frequency and power" settings_stored

stage "purge"
DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -qq "$package" >"$tmp/apt.log" 2>&1 ||
  { cat "$tmp/apt.log"; fail "apt-get remove --purge failed"; }
# What dpkg listed may be left only as a folder that another package owns or that is not empty.
nothing_left() {
  local p left=0
  while IFS= read -r p; do
    [ -e "$p" ] || [ -L "$p" ] || continue
    if [ -d "$p" ] && ! [ -L "$p" ]; then
      [ -n "$(ls -A "$p")" ] && continue
      dpkg -S "$p" >/dev/null 2>&1 && continue
    fi
    echo "left behind: $p"
    left=1
  done <"$tmp/files"
  return "$left"
}
check "nothing of the package is left after the purge" nothing_left
check "the user's settings file is still there" test -s "$settings"

stage "done"
echo "package: $passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
