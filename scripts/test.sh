#!/usr/bin/env bash
# Installs what is missing, builds both programs with the tests, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh test
jobs=$(nproc)
cmake --preset ci -G Ninja
cmake --build --preset ci -j "$jobs"
ctest --preset ci -j "$jobs"
