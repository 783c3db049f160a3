#!/usr/bin/env bash
# Desktop-session stage: both programs in a real X session, on a virtual X server (Xvfb) with a
# window manager (openbox); each test case starts a notification area (trayer) when it needs one
# and drives the program with real input events (xdotool). The cases check the card's trace, the
# settings file and the window's outer geometry (tests/desktop/). Then the README's pictures are
# taken in the same session (scripts/docs-pictures.sh). Installs what is missing (as
# root), builds in the native stage's folder, runs the cases of both builds and ends with the line
# "desktop: N passed, N failed"; exits non-zero when a case failed or a tool cannot run.
#
# Usage: scripts/ci-desktop.sh [build folder]      (default: build-ci, the ci preset's folder)
# Environment: JOBS (parallel build jobs, default nproc),
#              SKYFON_DESKTOP_SKIP_INSTALL=1 (do not touch packages).
set -uo pipefail
cd "$(dirname "$0")/.."
src=$PWD
. scripts/x-session.sh
build=$(realpath -m "${1:-$src/build-ci}")
jobs=${JOBS:-$(nproc)}

fail() {  # one line saying what cannot run, then the closing line
  echo "ci-desktop: $*" >&2
  echo "desktop: 0 passed, 1 failed"
  exit 1
}

stage_start=$(date +%s)
stage() { echo "== [desktop +$(( $(date +%s) - stage_start ))s] $*"; }

stage "packages"
if [ "${SKYFON_DESKTOP_SKIP_INSTALL:-0}" != 1 ]; then
  bash "$src/scripts/install-deps.sh" desktop >/dev/null || fail "installing the desktop packages failed"
fi
for tool in Xvfb openbox trayer xdotool xwininfo xprop xmessage cmake ninja; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done

stage "build"
# Configured again even when the folder exists: libxcb, which the tests need, may have been
# installed only now.
cmake --preset ci -G Ninja -B "$build" >/dev/null || fail "configuring $build failed"
cmake --build "$build" -j "$jobs" --target desktop_tests_2005 desktop_tests_2006 Skyfon_RDS_2006 ||
  fail "building the desktop tests failed"

# ---- The session: a virtual X server and a window manager of its own, stopped on exit.
tmp=$(mktemp -d)
xvfb_pid=""
wm_pid=""
cleanup() {
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null && wait "$wm_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

stage "session"
start_xvfb "$tmp" || fail "Xvfb did not start: $(tr '\n' ' ' <"$tmp/xvfb.log")"
xvfb_pid=$XVFB_PID
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

XDG_CONFIG_HOME="$tmp/wm-config" openbox --sm-disable >"$tmp/openbox.log" 2>&1 &
wm_pid=$!
timeout 15 sh -c 'until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do
                    sleep 0.1; done' ||
  fail "openbox did not take the display: $(tr '\n' ' ' <"$tmp/openbox.log")"
timeout 10 xdotool getmouselocation >/dev/null 2>&1 || fail "xdotool cannot reach the display"

stage "tests on $DISPLAY"
passed=0
failed=0
for gen in 2005 2006; do
  exe="$build/tests/desktop/desktop_tests_$gen"
  [ -x "$exe" ] || fail "$exe was not built"
  log="$tmp/desktop_$gen.log"
  timeout -s KILL 600 "$exe" >"$log" 2>&1
  rc=$?
  cat "$log"
  p=$(sed -nE 's/^\[  PASSED  \] ([0-9]+) tests?\./\1/p' "$log" | tail -n 1)
  f=$(sed -nE 's/^\[  FAILED  \] ([0-9]+) tests?, listed below:/\1/p' "$log" | tail -n 1)
  passed=$((passed + ${p:-0}))
  failed=$((failed + ${f:-0}))
  # A run that ended without its summary (killed, crashed) counts as one failure.
  if [ "$rc" -ne 0 ] && [ -z "$f" ]; then
    echo "ci-desktop: desktop_tests_$gen ended with status $rc before its summary" >&2
    failed=$((failed + 1))
  fi
done

stage "the README's pictures (scripts/docs-pictures.sh, into $build/pictures)"
bash "$src/scripts/docs-pictures.sh" "$build" "$build/pictures" 2>&1 | tee "$tmp/pictures.log"
add_counts pictures "$tmp/pictures.log"

stage "done"
echo "desktop: $passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
