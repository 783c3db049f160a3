#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need (as root).
# Usage: scripts/install-deps.sh [run|test]
set -euo pipefail
what=${1:-run}

base=(cmake ninja-build g++ make pkg-config
      qt6-base-dev qt6-base-dev-tools libgl-dev
      libgtest-dev libgmock-dev googletest libbenchmark-dev)
run_extra=(xvfb xauth imagemagick)   # a virtual display and a screenshot where there is none
test_extra=(clang-14 libclang-rt-14-dev)   # the fuzz targets (libFuzzer)

pkgs=("${base[@]}")
case "$what" in
  run) pkgs+=("${run_extra[@]}") ;;
  test) pkgs+=("${test_extra[@]}") ;;
esac

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
