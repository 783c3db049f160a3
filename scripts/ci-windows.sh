#!/usr/bin/env bash
# Windows stage: cross-builds the card layers, the Windows settings store and their tests for
# 32-bit x86 Windows with MinGW-w64, and runs every test under Wine (a fresh 32-bit prefix in the
# build folder). Works from a fresh Debian 12 machine as root; installs what is missing.
#
# Usage: scripts/ci-windows.sh [build folder]      (default: build-windows beside the sources)
# Environment: JOBS (parallel build and test jobs, default min(nproc, 4)),
#              SKYFON_WINDOWS_SKIP_INSTALL=1 (do not touch packages).
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
build=$(realpath -m "${1:-$src/build-windows}")
jobs=${JOBS:-$(( $(nproc) < 4 ? $(nproc) : 4 ))}

stage_start=$(date +%s)
stage() {
  local now; now=$(date +%s)
  echo "== [windows +$((now - stage_start))s] $*"
}

# --- packages --------------------------------------------------------------------------------
stage "packages"
if [ "${SKYFON_WINDOWS_SKIP_INSTALL:-0}" != 1 ]; then
  bash "$src/scripts/install-deps.sh" windows
fi

toolchain=$src/cmake/toolchains/mingw-i686.cmake
mkdir -p "$build"

# --- GoogleTest for the target, from Debian's sources -----------------------------------------
gtest_prefix=$build/_deps/gtest
if [ ! -f "$gtest_prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
  stage "GoogleTest (MinGW) from /usr/src/googletest"
  rm -rf "$build/_deps/gtest-build"
  cmake -S /usr/src/googletest -B "$build/_deps/gtest-build" -G Ninja \
        --toolchain "$toolchain" -DSKYFON_WINE= \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$gtest_prefix" \
        -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_force_shared_crt=OFF >/dev/null
  cmake --build "$build/_deps/gtest-build" -j "$jobs" >/dev/null
  cmake --install "$build/_deps/gtest-build" >/dev/null
fi

# --- Wine prefix ------------------------------------------------------------------------------
# A fresh 32-bit prefix on every run: the registry tests start from a machine that has never seen
# the program.
export WINEPREFIX=$build/wineprefix
export WINEARCH=win32
export WINEDEBUG=-all
# No Mono or Gecko: the tests are plain console programs.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
wineserver -k 2>/dev/null || true
rm -rf "$WINEPREFIX"
stage "fresh 32-bit Wine prefix"
wineboot --init >/dev/null 2>&1
wineserver -w  # the prefix is complete once its first server has ended
# Keep this prefix's server, and the system processes it starts, up until the tests are done,
# so that no test pays for Wine's start-up; they get no pipe of ctest's to hold open.
wineserver -p
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
trap 'wineserver -k 2>/dev/null || true' EXIT

# --- configure, build, test -------------------------------------------------------------------
stage "configure"
cmake --preset windows-cross -S "$src" -B "$build" -DCMAKE_PREFIX_PATH="$gtest_prefix"

stage "build"
cmake --build "$build" -j "$jobs"

# Statically linked: every program may import Windows' own DLLs only, none of the compiler's.
stage "imports"
objdump=$(command -v i686-w64-mingw32-objdump || command -v objdump)
bad=0
while IFS= read -r -d '' exe; do
  foreign=$("$objdump" -p "$exe" | awk '/DLL Name:/ {print $3}' | grep -iE '^(lib|qt)' || true)
  if [ -n "$foreign" ]; then
    echo "ci-windows: ${exe#"$build"/} needs DLLs that Windows does not have: $foreign" >&2
    bad=1
  fi
done < <(find "$build" \( -path "$build/_deps" -o -path "$build/wineprefix" -o -name CMakeFiles \) \
              -prune -o -name '*.exe' -print0)
[ "$bad" = 0 ] || exit 1

stage "test (Wine)"
status=0
ctest --test-dir "$build" -j "$jobs" --output-on-failure --no-tests=error || status=$?
stage "done (exit $status)"
exit "$status"
