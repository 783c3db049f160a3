#!/usr/bin/env bash
# Builds the whole native suite with AddressSanitizer (leak detection on) and
# UndefinedBehaviorSanitizer (every finding fatal), warnings as errors, and runs every test:
# the GUI tests on the offscreen platform, and each fuzz target over its corpus.
# Usage: scripts/ci-sanitize.sh
#   SKYFON_CI_JOBS       parallel build jobs and tests (default 4)
#   SKYFON_ASAN_BUILD    build folder (default build-asan, the preset's)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${SKYFON_CI_JOBS:-4}
bdir=${SKYFON_ASAN_BUILD:-build-asan}

t0=$(date +%s)
cmake --preset asan -G Ninja -B "$bdir" >/dev/null
cmake --build "$bdir" -j "$jobs"
t1=$(date +%s)
# As the "asan" test preset: every finding fatal, leaks reported except the few that Qt and the
# system libraries keep on purpose (suppression file), GUI tests on the offscreen platform.
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/scripts/ci-sanitize.lsan.supp
status=0
ctest --test-dir "$bdir" -j "$jobs" --output-on-failure --no-tests=error || status=$?
t2=$(date +%s)
echo "ci-sanitize: build $((t1 - t0)) s, tests $((t2 - t1)) s"
exit "$status"
