#!/usr/bin/env bash
# Installs what is missing, builds, and starts a program on the simulated card.
# Usage: scripts/run.sh [2006|2005]   (SKYFON_SIM_CARD picks the scenario, default io)
set -euo pipefail
cd "$(dirname "$0")/.."
gen=${1:-2006}
bash scripts/install-deps.sh run
cmake --preset default -G Ninja
cmake --build --preset default -j "$(nproc)" --target "Skyfon_RDS_${gen}"
exe="$PWD/build/ui/main/Skyfon_RDS_${gen}"
export SKYFON_DRIVER=sim
export SKYFON_SIM_CARD=${SKYFON_SIM_CARD:-io}
export SKYFON_SIM_TRACE=${SKYFON_SIM_TRACE:-$PWD/build/skyfon-card-trace.txt}
echo "Simulated card: scenario ${SKYFON_SIM_CARD}; what the card receives is appended to:"
echo "  ${SKYFON_SIM_TRACE}   (watch it with: tail -f ${SKYFON_SIM_TRACE})"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$exe"
fi
# No display: run under a virtual X server and save a screenshot once the window is up.
shot="$PWD/build/skyfon-${gen}-screenshot.png"
xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
  "$1" & pid=$!
  sleep 4
  import -window root "$2" 2>/dev/null && echo "Screenshot after the first activation: $2"
  echo "Program running under Xvfb (pid $pid); stop it with Ctrl+C."
  wait $pid' _ "$exe" "$shot"
