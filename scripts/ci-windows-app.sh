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
# This script gets Qt and the packages, builds and checks the program files; the runs are
# scripts/windows-app-session.sh's, which needs no build tool: once for the Linux reference, once
# for the Windows programs (their traces and logs in <build folder>/windows-app-session). A
# screenshot of each window goes to the build folder (docs/ keeps a copy of each).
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

# --- flavour: which build runs here ------------------------------------------------------------
line=$(bash "$src/scripts/windows-flavour.sh") || fail "$line"
flavour=${line%%:*}
if [ "$flavour" = win64 ]; then run_target=x86_64; else run_target=i686; fi
# scripts/test.sh shows this line in its summary.
echo "ci-windows-app: flavour $flavour: ${line#*: }"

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
  case $flavour in win32) set_=windows ;; win32-guest) set_=windows-guest ;; *) set_=windows64 ;; esac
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
  cmake --build "$bdir" -j "$jobs" --target skyfon_installer skyfon_window_texts \
        >"$bdir/installer-build.log" 2>&1 ||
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

# --- Remote Desktop: the terminal-server-aware flag --------------------------------------------
# Set in the PE header's DLL characteristics (0x8000), which objdump -p names; without it Windows
# runs a program in a Remote Desktop session under its compatibility layer for older programs.
terminal_server_aware() {
  "$(objdump_of "$1")" -p "$2" | awk '$1 == "DllCharacteristics" { inside = 1; next }
                                     inside && NF == 1 { if ($1 == "TERMINAL_SERVICE_AWARE") found = 1; next }
                                     { inside = 0 }
                                     END { exit !found }'
}
for target in $targets; do
  for gen in 2005 2006; do
    for file in "Skyfon_RDS_$gen.exe" "Skyfon_RDS_$gen.com"; do
      check "$target $gen: $file marked terminal-server aware (objdump -p)" \
        terminal_server_aware "$target" "$(bdir_of "$target")/ui/main/$file"
    done
  done
done

# --- the runs ----------------------------------------------------------------------------------
# Each in an X session of its own (scripts/windows-app-session.sh): the Linux programs of the same
# sources for reference, in the native stage's folder (brought up to date here, or configured
# when that stage has not run), then the Windows programs of the build that runs here. Their
# traces and logs stay in <build>/windows-app-session; the screenshots go to the build folder.
bdir=$(bdir_of "$run_target")
session=$bdir/windows-app-session
stage "the Linux programs (build-ci), for the reference traces"
if [ ! -f "$src/build-ci/CMakeCache.txt" ]; then
  cmake --preset ci -G Ninja >/dev/null || fail "configuring build-ci failed"
fi
cmake --build "$src/build-ci" -j "$jobs" --target Skyfon_RDS_2005 Skyfon_RDS_2006 >/dev/null ||
  fail "building the Linux programs failed"
rm -rf "$session"
bash "$src/scripts/windows-app-session.sh" linux "$session/linux" ||
  fail "the Linux reference did not run (see above)"

installer_pid=""
if [ "$flavour" = win32-guest ]; then
  # In the QEMU machine, where 32-bit Wine runs: the prefixes in its memory, the output in a folder
  # of the build (scripts/wine-guest.sh).
  out=$session/guest/windows
  part=all
  # With processors and memory enough for two machines (6 processors and 10 GiB), the installer's
  # part runs in a second machine beside the programs' part, each machine with half of the
  # processors: Wine in emulation keeps one or two of them busy, so the second machine takes
  # little from the first, and the stage is shorter by about the installer's part (7 of its 28
  # minutes on 6 processors one after the other). SKYFON_GUEST_SPLIT=0 runs one machine.
  cpus=$(nproc)
  mem_kib=$(awk '$1 == "MemAvailable:" { print $2 }' /proc/meminfo)
  if [ "${SKYFON_GUEST_SPLIT:-1}" != 0 ] && [ "$cpus" -ge 6 ] &&
     [ "${mem_kib:-0}" -ge $((10 * 1024 * 1024)) ]; then
    export SKYFON_GUEST_CPUS=${SKYFON_GUEST_CPUS:-$((cpus / 2))}
    stage "the $run_target installer under 32-bit Wine in a second QEMU machine, beside the" \
          "programs (its output follows theirs)"
    SKYFON_GUEST_SHARES=$bdir bash "$src/scripts/wine-guest.sh" "$session/guest-installer" \
      env SKYFON_SESSION_PART=installer SKYFON_INSTALLER_PREFIX=/root/installer-prefix \
      bash scripts/windows-app-session.sh windows "$bdir" "$session/linux" \
      "$session/guest-installer/windows" >"$session/installer.log" 2>&1 </dev/null &
    installer_pid=$!
    part=programs
  fi
  stage "the $run_target Windows programs under 32-bit Wine in the QEMU machine"
  SKYFON_GUEST_SHARES=$bdir bash "$src/scripts/wine-guest.sh" "$session/guest" \
    env WINEPREFIX=/root/wineprefix SKYFON_INSTALLER_PREFIX=/root/installer-prefix \
    SKYFON_SESSION_PART=$part bash scripts/windows-app-session.sh windows "$bdir" "$session/linux" \
    "$out" 2>&1 |
    tee "$session/windows.log"
else
  stage "the $run_target Windows programs under Wine"
  out=$session/windows
  mkdir -p "$out"
  WINEPREFIX=$bdir/wineprefix \
    bash "$src/scripts/windows-app-session.sh" windows "$bdir" "$session/linux" "$out" 2>&1 |
    tee "$session/windows.log"
fi
add_counts windows-app-session "$session/windows.log"
if [ -n "$installer_pid" ]; then
  wait "$installer_pid"
  stage "the installer's machine (ran beside the programs)"
  cat "$session/installer.log"
  add_counts windows-app-session "$session/installer.log"
fi
cp "$out"/*-windows.png "$session"/linux/*-linux-xvfb.png "$bdir/" 2>/dev/null
# The README's labelled picture of the Windows program: the callouts of "The window".
if [ -s "$bdir/window-2006-windows.png" ]; then
  check "window-2006-windows-labelled.png: the Windows program with numbered controls" \
    bash "$src/scripts/label-window.sh" "$bdir/window-2006-windows.png" "$bdir/window-2006-windows-labelled.png"
fi

stage "done (screenshots in $bdir)"
finish
