#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need (as root); installs
# only what is missing.
# Usage: scripts/install-deps.sh [set]      (one of the sets below; default: run)
#   run        build both programs and run one on a virtual display (the default)
#   desktop    as run, plus a window manager, a notification area and real input events for the
#              desktop-session tests
#   test       build everything natively, tests and fuzz targets included
#   install    build the two programs and their Debian package, and install it (scripts/install.sh)
#   package    build the Debian package, check it with the platform's validators, install it and
#              run the installed program on a virtual display
#   icons      render the program icon from its SVG (scripts/render-icons.sh)
#   kernel     build the kernel stage's guest program and boot Debian's kernel in QEMU (TCG)
#   qt5        build the programs against Qt 5.15
#   windows    cross-build for 32-bit Windows and run the results under 32-bit Wine; build the
#              installer (NSIS) and test it on a virtual display
#   windows64  cross-build for 32-bit Windows, and for 64-bit Windows to run the Windows suites
#              under 64-bit Wine (machines that cannot start 32-bit programs: no i386 packages);
#              the installer and its test as for windows
#   windows-guest  cross-build for 32-bit Windows and run the results under 32-bit Wine inside a
#              QEMU machine (machines that cannot start 32-bit programs; scripts/wine-guest.sh)
#   windows-app  the X session, input events and screenshots of the Windows-program stage, and
#              the installer compiler (with the windows or windows64 set)
#   ccache     the compiler cache that scripts/test.sh gives every stage's builds
#   qt-windows-i686, qt-windows-x86_64
#              build Qt for Windows from Debian's source (scripts/build-qt-windows.sh)
set -euo pipefail
what=${1:-run}

base=(cmake ninja-build g++ make pkg-config
      qt6-base-dev qt6-base-dev-tools libgl-dev
      libgtest-dev libgmock-dev googletest libbenchmark-dev)
case "$what" in
  run) pkgs=("${base[@]}" xvfb xauth imagemagick) ;;   # a virtual display and a screenshot
  # libFuzzer for the fuzz targets; the playout link's real peers: socat and nc for the encoder
  # port, mpv with its MPRIS plugin, audacious (its MPRIS plugin is in audacious-plugins, which
  # it pulls in) and playerctl on a private session bus
  test) pkgs=("${base[@]}" clang-14 libclang-rt-14-dev socat netcat-openbsd mpv mpv-mpris playerctl audacious
              dbus-daemon) ;;
  desktop) pkgs=("${base[@]}" xvfb xauth imagemagick fonts-dejavu-core openbox trayer xdotool x11-utils libxcb1-dev) ;;
  install) pkgs=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev dpkg-dev) ;;
  package) pkgs=("${base[@]}" dpkg-dev lintian desktop-file-utils appstream man-db xvfb xauth) ;;
  icons) pkgs=(librsvg2-bin icoutils) ;;
  kernel) pkgs=("${base[@]}" qemu-system-x86 cpio xz-utils) ;;   # a virtual machine, its initramfs
  qt5) pkgs=(cmake ninja-build g++ pkg-config qtbase5-dev qtbase5-dev-tools libgl-dev) ;;
  windows) pkgs=(cmake ninja-build googletest g++-mingw-w64-i686-posix wine wine32 nsis xvfb) ;;
  # 32-bit Wine in a QEMU machine (scripts/wine-guest.sh) where this one cannot start 32-bit programs
  windows-guest) pkgs=(cmake ninja-build googletest g++-mingw-w64-i686-posix qemu-system-x86 debootstrap
                       cpio xz-utils python3 nsis) ;;
  windows64) pkgs=(cmake ninja-build googletest g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
                   wine wine64 nsis xvfb) ;;
  windows-app) pkgs=(xvfb xauth openbox xdotool x11-utils xclip imagemagick fonts-dejavu-core python3 nsis) ;;
  ccache) pkgs=(ccache) ;;
  qt-windows-i686) pkgs=(dpkg-dev g++ make perl python3 g++-mingw-w64-i686-posix) ;;
  qt-windows-x86_64) pkgs=(dpkg-dev g++ make perl python3 g++-mingw-w64-x86-64-posix) ;;
  *) echo "install-deps: unknown set '$what' (run, test, desktop, install, package, icons, qt5, ccache," \
          "kernel, windows, windows-guest, windows64, windows-app, qt-windows-i686 or qt-windows-x86_64)" >&2; exit 2 ;;
esac

fresh_lists=
if [ "$what" = windows ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386   # wine32
  fresh_lists=1
fi

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Another apt-get or dpkg (an unattended upgrade, a second stage) may hold apt's locks for a
# while: wait for them, at most SKYFON_APT_LOCK_WAIT seconds (default 600), and say so once.
lock_wait=${SKYFON_APT_LOCK_WAIT:-600}
apt_get() {
  local deadline=$((SECONDS + lock_wait)) said= out status
  while :; do
    status=0
    out=$(apt-get -o DPkg::Lock::Timeout=10 "$@" 2>&1) || status=$?
    if [ "$status" -eq 0 ]; then
      [ -z "$out" ] || printf '%s\n' "$out"
      return 0
    fi
    if ! grep -qE 'Could not get lock|Unable to acquire|Unable to lock' <<<"$out" ||
       [ "$SECONDS" -ge "$deadline" ]; then
      printf '%s\n' "$out" >&2
      [ -z "$said" ] || echo "install-deps: apt's lock was still held after ${lock_wait} s" >&2
      return "$status"
    fi
    if [ -z "$said" ]; then
      echo "install-deps: another program holds apt's lock; waiting for it (at most ${lock_wait} s)" >&2
      said=1
    fi
    sleep 2
  done
}

if [ ${#missing[@]} -gt 0 ] || [ -n "$fresh_lists" ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt_get update -qq
  [ ${#missing[@]} -eq 0 ] || apt_get install -y -qq --no-install-recommends "${missing[@]}"
fi
