#!/usr/bin/env bash
# Qt 5 stage: builds both programs against Qt 5.15 (the Qt of the 32-bit Windows builds) natively,
# then starts each one on the simulated card without a display and checks that it opened the card
# and keeps running. The test suites run on Qt 6 (scripts/test.sh). Works from a fresh Debian 12
# machine as root; installs what is missing.
#
# Usage: scripts/ci-qt5.sh [build folder]      (default: build-qt5 beside the sources)
# Environment: JOBS (parallel build jobs, default min(nproc, 4)),
#              SKYFON_QT5_SKIP_INSTALL=1 (do not touch packages).
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
build=$(realpath -m "${1:-$src/build-qt5}")
jobs=${JOBS:-$(( $(nproc) < 4 ? $(nproc) : 4 ))}

stage_start=$(date +%s)
stage() {
  local now; now=$(date +%s)
  echo "== [qt5 +$((now - stage_start))s] $*"
}

stage "packages"
if [ "${SKYFON_QT5_SKIP_INSTALL:-0}" != 1 ]; then
  bash "$src/scripts/install-deps.sh" qt5
fi

stage "configure"
cmake --preset qt5 -S "$src" -B "$build" -G Ninja
grep -q '^Qt5Widgets_DIR:' "$build/CMakeCache.txt" ||
  { echo "ci-qt5: the window was not configured against Qt 5" >&2; exit 1; }

stage "build"
cmake --build "$build" -j "$jobs" --target Skyfon_RDS_2005 Skyfon_RDS_2006

# Each program on the simulated card, offscreen, with an empty settings store: it must open the
# card (the trace shows the AUX direction write that ends the open) and still run after a while.
stage "start each program on the simulated card"
status=0
for gen in 2005 2006; do
  exe=$(find "$build" -type f -name "Skyfon_RDS_${gen}" -perm -u+x | head -n 1)
  [ -n "$exe" ] || { echo "ci-qt5: Skyfon_RDS_${gen} was not built" >&2; exit 1; }
  work=$(mktemp -d)
  rc=0
  QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$work/config" SKYFON_DRIVER=sim SKYFON_SIM_CARD=io \
    SKYFON_SIM_TRACE="$work/trace" timeout -s TERM 8 "$exe" >"$work/out" 2>&1 || rc=$?
  if [ "$rc" -ne 124 ]; then
    echo "ci-qt5: Skyfon_RDS_${gen} ended by itself (exit $rc) instead of running on:" >&2
    cat "$work/out" >&2
    status=1
  elif ! grep -qx 'dir 2F' "$work/trace" 2>/dev/null; then
    echo "ci-qt5: Skyfon_RDS_${gen} did not open the simulated card; its trace:" >&2
    cat "$work/trace" >&2 2>/dev/null || echo "(no trace)" >&2
    status=1
  else
    echo "Skyfon_RDS_${gen} (Qt 5): card opened, $(grep -c '^i2c ' "$work/trace") I2C transactions, still running after 8 s"
  fi
  rm -rf "$work"
done
stage "done (exit $status)"
exit "$status"
