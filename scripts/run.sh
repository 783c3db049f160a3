#!/usr/bin/env bash
# Installs what is missing, builds, and starts a program on the simulated card.
#
# Usage: bash scripts/run.sh [2006|2005]          (default 2006: Skyfon_RDS_2006)
# Environment:
#   SKYFON_SIM_CARD   scenario of the simulated card: io (default), mem, absent, old, none, two,
#                     locked, unmatched
#   SKYFON_SIM_TRACE  file the card's trace goes to (default build/skyfon-card-trace.txt; emptied
#                     at each start, so `tail -f` shows this run)
#   SKYFON_BUILD_DIR  build folder (default build)
#
# With a display the program opens on it. Without one it runs on a virtual X server (Xvfb); once
# the card has received the first activation's last frame, a screenshot is saved and its path
# printed. The program runs until Ctrl+C, which closes its window the normal way.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
. scripts/x-session.sh

gen=${1:-2006}
case "$gen" in
  2005 | 2006) ;;
  *) echo "usage: bash scripts/run.sh [2006|2005]" >&2; exit 2 ;;
esac

bash scripts/install-deps.sh run

build=${SKYFON_BUILD_DIR:-build}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" -j "$(nproc)" --target "Skyfon_RDS_${gen}"
exe="$build/ui/main/Skyfon_RDS_${gen}"

export SKYFON_DRIVER=sim
export SKYFON_SIM_CARD=${SKYFON_SIM_CARD:-io}
export SKYFON_SIM_TRACE=${SKYFON_SIM_TRACE:-$build/skyfon-card-trace.txt}
case "$SKYFON_SIM_TRACE" in /*) ;; *) SKYFON_SIM_TRACE="$root/$SKYFON_SIM_TRACE" ;; esac
mkdir -p "$(dirname "$SKYFON_SIM_TRACE")"
: >"$SKYFON_SIM_TRACE"

echo
echo "Skyfon_RDS_${gen} on the simulated card, scenario ${SKYFON_SIM_CARD}."
echo "What the card receives is appended to:"
echo "  ${SKYFON_SIM_TRACE}"
echo "  (watch it with: tail -f \"${SKYFON_SIM_TRACE}\")"
echo "Settings: ${XDG_CONFIG_HOME:-$HOME/.config}/Velmora/Skyfon ULTRA.ini"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  echo "Stop it by closing its window or with Ctrl+C."
  exec "$exe"
fi

# ---- No display: a virtual X server of our own, in a session of its own so that Ctrl+C reaches
# only the program, which closes its window before the server goes away.
tmp=$(mktemp -d)
xvfb_pid=""
prog_pid=""
cleanup() {
  if [ -n "$prog_pid" ] && alive "$prog_pid"; then
    kill -TERM "$prog_pid" 2>/dev/null || true
    # The program closes its window and ends; give it time, but never hang here.
    for _ in $(seq 100); do
      alive "$prog_pid" || break
      sleep 0.1
    done
    if alive "$prog_pid"; then
      echo "The program did not close within 10 s (a message box may be waiting); killing it." >&2
      kill -KILL "$prog_pid" 2>/dev/null || true
    fi
    wait "$prog_pid" 2>/dev/null || true
  fi
  if [ -n "$xvfb_pid" ]; then
    kill -TERM "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if ! start_xvfb "$tmp" -wr; then
  echo "The virtual X server did not start:" >&2
  cat "$tmp/xvfb.log" >&2
  exit 1
fi
xvfb_pid=$XVFB_PID
echo "No display: running on the virtual X server ${DISPLAY}."

"$exe" &
prog_pid=$!

activation_done() { first_activation_done "$SKYFON_SIM_TRACE"; }

case "$SKYFON_SIM_CARD" in
  io | two) wait_s=60 ;;  # the card traces every write: wait for the frame
  *) wait_s=3 ;;          # no card, or one the trace cannot see: nothing to wait for
esac
waited=0
until activation_done; do
  alive "$prog_pid" || break
  [ "$waited" -ge $((wait_s * 10)) ] && break
  sleep 0.1
  waited=$((waited + 1))
done

if ! alive "$prog_pid"; then
  status=0
  wait "$prog_pid" || status=$?
  prog_pid=""
  echo "The program ended early (status $status)." >&2
  exit "$status"
fi

if activation_done; then
  echo "First activation done: the card received its last frame."
else
  echo "No activation frame in the trace after ${wait_s} s (scenario ${SKYFON_SIM_CARD}; a message" \
       "box may be waiting): the screenshot shows the screen as it is."
fi
shot="$build/skyfon-${gen}-screenshot.png"
# The screen is white (-wr): trimming it leaves the program's windows.
if import -display "$DISPLAY" -window root -trim +repage "$shot"; then
  echo "Screenshot: $shot"
else
  echo "The screenshot could not be taken." >&2
fi
echo "Program running (pid $prog_pid); stop it with Ctrl+C."
status=0
wait "$prog_pid" || status=$?
prog_pid=""
exit "$status"
