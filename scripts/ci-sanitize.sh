#!/usr/bin/env bash
# Builds the whole native suite with AddressSanitizer (leak detection on) and
# UndefinedBehaviorSanitizer (every finding fatal), warnings as errors, and runs every test:
# the GUI tests on the offscreen platform, and each fuzz target over its corpus.
# Usage: scripts/ci-sanitize.sh        (SKYFON_CI_JOBS: parallel jobs, default 4)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${SKYFON_CI_JOBS:-4}

t0=$(date +%s)
cmake --preset asan -G Ninja >/dev/null
cmake --build --preset asan -j "$jobs"
t1=$(date +%s)
# The test preset sets the sanitizer options, the LeakSanitizer suppressions (Qt and system
# libraries only) and QT_QPA_PLATFORM=offscreen.
status=0
ctest --preset asan -j "$jobs" || status=$?
t2=$(date +%s)
echo "ci-sanitize: build $((t1 - t0)) s, tests $((t2 - t1)) s"
exit "$status"
