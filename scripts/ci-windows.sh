#!/usr/bin/env bash
# Windows stage: cross-builds the card layers, the Windows settings store and their tests with
# MinGW-w64, statically, and runs every test under Wine with the real Win32 backends. Works from
# a fresh Debian 12 machine as root; installs what is missing.
#
# Three flavours (scripts/windows-flavour.sh):
#   win32        the machine starts 32-bit programs: the 32-bit build (the product's target) runs
#                every suite in a fresh 32-bit Wine prefix, under ctest.
#   win32-guest  it does not: the 32-bit build runs every suite of the win32 flavour, none left
#                out, in 32-bit Wine inside a virtual machine that starts them (Debian's kernel
#                under QEMU, scripts/wine-guest.sh), each test program started once with all its
#                cases (scripts/windows-tests.sh), the results reported per case.
#   win64        QEMU cannot start here either (or SKYFON_WINDOWS_FLAVOUR=win64): the 32-bit build
#                is still made and its imports checked, and the same suites are built a second time
#                as 64-bit Windows programs and run in a fresh 64-bit prefix under Wine's 64-bit
#                loader. Tests whose subject exists only in a 32-bit process are left out by name;
#                the stage lists them.
#
# Usage: scripts/ci-windows.sh [build folder]
#          (default: build-windows beside the sources; the 64-bit build goes to <folder>64)
# Environment: JOBS (parallel build and test jobs, default min(nproc, 4)),
#              SKYFON_WINDOWS_FLAVOUR=auto|win32|win32-guest|win64 (default auto: by the probe),
#              SKYFON_WINDOWS_SKIP_INSTALL=1 (do not touch packages),
#              SKYFON_GUEST_CPUS, SKYFON_GUEST_MEMORY (scripts/wine-guest.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
build=$(realpath -m "${1:-$src/build-windows}")
build64=${build}64
jobs=${JOBS:-$(( $(nproc) < 4 ? $(nproc) : 4 ))}

stage_start=$(date +%s)
stage() {
  local now; now=$(date +%s)
  echo "== [windows +$((now - stage_start))s] $*"
}
fail() {
  echo "ci-windows: $*" >&2
  exit 1
}

# --- flavour ----------------------------------------------------------------------------------
line=$(bash "$src/scripts/windows-flavour.sh") || fail "$line"
flavour=${line%%:*}
why=${line#*: }
# scripts/test.sh shows this line in its summary.
echo "ci-windows: flavour $flavour: $why"

# --- packages ---------------------------------------------------------------------------------
stage "packages"
if [ "${SKYFON_WINDOWS_SKIP_INSTALL:-0}" != 1 ]; then
  case $flavour in
    win32) bash "$src/scripts/install-deps.sh" windows ;;
    win32-guest) bash "$src/scripts/install-deps.sh" windows-guest ;;
    win64) bash "$src/scripts/install-deps.sh" windows64 ;;
  esac
fi

# --- steps ------------------------------------------------------------------------------------
# GoogleTest for one target, from Debian's sources, into <build>/_deps/gtest.
build_gtest() {
  local toolchain=$1 bdir=$2
  local prefix=$bdir/_deps/gtest
  [ -f "$prefix/lib/cmake/GTest/GTestConfig.cmake" ] && return 0
  stage "GoogleTest ($(basename "$toolchain" .cmake)) from /usr/src/googletest"
  rm -rf "$bdir/_deps/gtest-build"
  cmake -S /usr/src/googletest -B "$bdir/_deps/gtest-build" -G Ninja \
        --toolchain "$toolchain" -DSKYFON_WINE= \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_force_shared_crt=OFF >/dev/null
  cmake --build "$bdir/_deps/gtest-build" -j "$jobs" >/dev/null
  cmake --install "$bdir/_deps/gtest-build" >/dev/null
}

# Statically linked: every program may import Windows' own DLLs only, none of the compiler's.
check_imports() {
  local bdir=$1 objdump=$2 bad=0 count=0 exe foreign
  while IFS= read -r -d '' exe; do
    count=$((count + 1))
    foreign=$("$objdump" -p "$exe" | awk '/DLL Name:/ {print $3}' | grep -iE '^(lib|qt)' || true)
    if [ -n "$foreign" ]; then
      echo "ci-windows: ${exe#"$bdir"/} needs DLLs that Windows does not have: $foreign" >&2
      bad=1
    fi
  done < <(find "$bdir" \( -path "$bdir/_deps" -o -path "$bdir/wineprefix" -o -name CMakeFiles \) \
                -prune -o -name '*.exe' -print0)
  [ "$count" -gt 0 ] || fail "no program was built in $bdir"
  [ "$bad" = 0 ] || exit 1
  echo "ci-windows: $count programs in ${bdir#"$src"/} import Windows' own DLLs only"
}

# A fresh prefix on every run: the registry tests start from a machine that has never seen the
# program. Its server, and the system processes it starts, stay up until the tests are done, so
# that no test pays for Wine's start-up; they get no pipe of ctest's to hold open.
fresh_prefix() {
  local loader=$1
  export WINEPREFIX=$2 WINEARCH=$3
  # Processes that Wine starts itself use the same 64-bit loader (as Debian's wine command does
  # when it runs that loader).
  if [ "$WINEARCH" = win64 ]; then export WINELOADER=$loader; fi
  export WINEDEBUG=-all
  # No Mono or Gecko: the tests are plain console programs.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY WAYLAND_DISPLAY
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
  stage "fresh $WINEARCH Wine prefix ($loader)"
  local rc=0
  timeout 600 "$loader" wineboot --init </dev/null >"$build/wineboot.log" 2>&1 || rc=$?
  if [ "$rc" != 0 ]; then
    fail "Wine ($loader) cannot start here: wineboot exited $rc: $(grep -v '^$' "$build/wineboot.log" | tail -n 1)"
  fi
  timeout 300 wineserver -w || fail "Wine's server of the new prefix did not end within 300 s"
  wineserver -p
  timeout 120 "$loader" cmd /c exit </dev/null >/dev/null 2>&1 ||
    fail "Wine ($loader) cannot run a program in the new prefix"
  trap 'wineserver -k 2>/dev/null || true' EXIT
}

run_tests() {
  local bdir=$1 status=0
  stage "test (Wine)"
  ctest --test-dir "$bdir" -j "$jobs" --output-on-failure --no-tests=error || status=$?
  stage "done (exit $status)"
  return "$status"
}

mkdir -p "$build"
toolchain32=$src/cmake/toolchains/mingw-i686.cmake
toolchain64=$src/cmake/toolchains/mingw-x86_64.cmake

# --- the 32-bit build: the product's target ---------------------------------------------------
build_gtest "$toolchain32" "$build"
stage "configure (32-bit)"
if [ "$flavour" = win32 ]; then
  wine32=$(command -v wine) || fail "no wine command after the package install"
  cmake --preset windows-cross -S "$src" -B "$build" -DCMAKE_PREFIX_PATH="$build/_deps/gtest" \
        -DSKYFON_WINE="$wine32"
else
  # Built, not run: nothing here can start it.
  cmake --preset windows-cross -S "$src" -B "$build" -DCMAKE_PREFIX_PATH="$build/_deps/gtest" \
        -DSKYFON_WINE=
fi
stage "build (32-bit)"
cmake --build "$build" -j "$jobs"
stage "imports (32-bit)"
check_imports "$build" "$(command -v i686-w64-mingw32-objdump || command -v objdump)"

if [ "$flavour" = win32 ]; then
  fresh_prefix "$wine32" "$build/wineprefix" win32
  run_tests "$build"
  exit $?
fi
if [ "$flavour" = win32-guest ]; then
  # A fresh prefix in the guest's memory, its server kept up for the whole run, then every program.
  stage "test (32-bit Wine in the QEMU machine)"
  status=0
  SKYFON_GUEST_SHARES=$build bash "$src/scripts/wine-guest.sh" "$build/guest" \
    env WINEPREFIX=/root/wineprefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
    bash -c 'scripts/wine-prefix.sh wine "$SKYFON_GUEST_KEPT" "$SKYFON_GUEST_NEW" &&
             exec scripts/windows-tests.sh run "$0" "$1"' "$build" "$build/guest/results" || status=$?
  [ "$status" = 0 ] || echo "ci-windows: the guest's run ended with status $status" >&2
  stage "results"
  scripts/windows-tests.sh report "$build" "$build/guest/results" || status=1
  stage "done (exit $status)"
  exit "$status"
fi

# --- the 64-bit test vehicle ------------------------------------------------------------------
wine64=
for candidate in /usr/lib/wine/wine64 /usr/lib64/wine/wine64 "$(command -v wine64 || true)"; do
  if [ -n "$candidate" ] && [ -x "$candidate" ]; then wine64=$candidate; break; fi
done
[ -n "$wine64" ] || fail "Wine's 64-bit loader (wine64) is not installed"
mkdir -p "$build64"
build_gtest "$toolchain64" "$build64"
stage "configure (64-bit test vehicle)"
cmake --preset windows-cross-x86_64 -S "$src" -B "$build64" \
      -DCMAKE_PREFIX_PATH="$build64/_deps/gtest" -DSKYFON_WINE="$wine64"
stage "build (64-bit test vehicle)"
cmake --build "$build64" -j "$jobs"
stage "imports (64-bit test vehicle)"
check_imports "$build64" "$(command -v x86_64-w64-mingw32-objdump || command -v objdump)"
left_out=$build64/tests/windows/left-out-tests.txt
[ -f "$left_out" ] || fail "the 64-bit build wrote no list of the tests it leaves out"
echo "ci-windows: left out of the 64-bit run, each checked only in a 32-bit process:"
sed 's/^/    /' "$left_out"
fresh_prefix "$wine64" "$build64/wineprefix" win64
run_tests "$build64"
