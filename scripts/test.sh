#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test, in stages:
#   native   both programs and every suite, warnings as errors (Qt 6)
#   kernel   the sysfs backend on Debian's own kernel in a QEMU machine (TCG, no KVM needed): a
#            static guest program lists and opens emulated PCI functions presented as the card,
#            as root and as a group member after systemd-udevd applied the project's rule, with a
#            kernel driver bound, ranges above 4 GiB and the kernel locked down
#            (scripts/ci-kernel.sh; the kernel and udev packages cached outside the checkout)
#   desktop  both programs in a real X session (window manager, notification area, real input),
#            built in the native stage's folder
#   package  the Debian package built (in the native stage's folder), checked with lintian,
#            desktop-file-validate and appstreamcli, installed, its installed program run on a
#            virtual X server, then purged
#   asan     the whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer
#   fuzz     every fuzz target over its corpus, then a fixed number of further inputs
#   qt5      both programs built against Qt 5.15 and started on the simulated card
#   windows  the core cross-built for 32-bit Windows, its suites run under Wine (32-bit Wine where
#            this machine starts 32-bit programs, else a 64-bit build of them under 64-bit Wine;
#            SKYFON_WINDOWS_FLAVOUR=win64 forces that, see scripts/ci-windows.sh)
#   windows-app  both Windows programs with their window, built against a Qt for Windows made
#            from Debian's source (cached outside the checkout; built here only where that fits
#            the stage's budget, else the stage says so in one line), run under Wine in an X
#            session, and the Windows installer (scripts/ci-windows-app.sh)
# SKYFON_STAGES picks stages (default: all, in this order). Every stage runs even when an earlier
# one failed; the script fails if any did.
#
# Speed (README, "The test command"):
# - Every build goes through ccache, its cache in .ccache beside the build folders (ignored by git):
#   a fresh clone starts it empty, and a folder or stage that compiles a file again with the same
#   compiler and flags takes the object from it. SKYFON_CCACHE_DIR puts it elsewhere (a cache kept
#   across clones: the warm figure), SKYFON_CCACHE=0 builds without it.
# - SKYFON_STAGE_LANES=2 runs the two Windows stages in a second lane beside the others: the
#   Windows stage from the start, the Windows-program stage once the stages that build in the
#   native stage's folder (native, kernel, desktop, package) are done, as it takes the Linux
#   reference programs from there. Their output is kept and shown after the other stages', with
#   where to follow it meanwhile; the summary is the same. The default is one lane, every stage
#   one after the other: beside the sanitizer stage's tests, the emulated machine of the
#   Windows-program stage was starved so that a program there missed its 300 s bound even on 8
#   processors.
# - The native stage runs twice as many tests at once as there are processors (SKYFON_TEST_JOBS).
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
stages=${SKYFON_STAGES:-native kernel desktop package asan fuzz qt5 windows windows-app}
jobs=$(nproc)
export SKYFON_CI_JOBS=${SKYFON_CI_JOBS:-$jobs}
export JOBS=${JOBS:-$jobs}
# Tests at once in the native stage: twice the processors, as most cases spend much of their time
# waiting on the program they started (on 2 processors the native suite took 376 s with 4 at once
# against 651 s with 2, for the same processor time). Under the sanitizers the cases keep the
# processors busy (the same gain was 4 %), so the asan stage runs one per processor.
SKYFON_TEST_JOBS=${SKYFON_TEST_JOBS:-$((jobs * 2))}
logdir=$(mktemp -d)
touch "$logdir/start"

native() {
  local t0 t1 rc=0
  bash scripts/install-deps.sh test && cmake --preset ci -G Ninja || return
  t0=$(date +%s)
  cmake --build --preset ci -j "$jobs" || return
  t1=$(date +%s)
  ctest --preset ci -j "$SKYFON_TEST_JOBS" --no-tests=error || rc=$?
  echo "native: build $((t1 - t0)) s, tests $(( $(date +%s) - t1 )) s"
  return "$rc"
}

# The compiler cache (see above): every CMake configure of the stages takes ccache as the launcher
# of its C and C++ compilers from these variables.
if [ "${SKYFON_CCACHE:-1}" != 0 ]; then
  command -v ccache >/dev/null || bash scripts/install-deps.sh ccache >/dev/null ||
    echo "test.sh: ccache could not be installed; building without it" >&2
  if command -v ccache >/dev/null; then
    export CCACHE_DIR=${SKYFON_CCACHE_DIR:-$PWD/.ccache}
    # Paths below the checkout are hashed relative to it, so a cache kept across clones serves
    # another clone too.
    export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=true CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-20G}
    export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
    mkdir -p "$CCACHE_DIR"
    ccache --zero-stats >/dev/null
  fi
fi

run_stage() {
  case "$1" in
    native) native ;;
    kernel) bash scripts/ci-kernel.sh ;;
    desktop) bash scripts/ci-desktop.sh ;;
    package) bash scripts/ci-package.sh ;;
    asan) bash scripts/install-deps.sh test && bash scripts/ci-sanitize.sh ;;
    fuzz) bash scripts/install-deps.sh test && bash scripts/ci-fuzz.sh ;;
    qt5) bash scripts/ci-qt5.sh ;;
    windows) bash scripts/ci-windows.sh ;;
    windows-app) bash scripts/ci-windows-app.sh ;;
    *) echo "unknown stage $1" >&2; return 2 ;;
  esac
}

# One stage: its output into its log (and on the terminal unless a second argument says not to),
# its exit status and seconds beside it.
one_stage() {
  local s=$1 start rc
  start=$(date +%s)
  if [ -z "${2:-}" ]; then
    echo "=== stage $s"
    run_stage "$s" 2>&1 | tee "$logdir/$s.log"
    rc=${PIPESTATUS[0]}
  else
    run_stage "$s" >"$logdir/$s.log" 2>&1 </dev/null
    rc=$?
  fi
  echo "$rc $(( $(date +%s) - start ))" >"$logdir/$s.status"
}

lanes=${SKYFON_STAGE_LANES:-1}
first=() second=()
for s in $stages; do
  case "$lanes:$s" in
    2:windows|2:windows-app) second+=("$s") ;;
    *) first+=("$s") ;;
  esac
done
wall_start=$(date +%s)
lane_pid=
if [ ${#second[@]} -gt 0 ]; then
  echo "=== stages ${second[*]} run beside the others; their output follows theirs" \
       "(meanwhile: tail -f $logdir/<stage>.log)"
  (
    for s in "${second[@]}"; do
      if [ "$s" = windows-app ]; then
        # The Linux reference programs come from the native stage's folder: wait until the stages
        # that configure and build in it are done (or this script has ended).
        while [ ! -e "$logdir/build-ci.done" ]; do kill -0 $$ 2>/dev/null || exit; sleep 1; done
      fi
      one_stage "$s" quiet
    done
  ) &
  lane_pid=$!
fi
# The stages of this lane that build in the native stage's folder; once they are done, the marker.
users=0
for s in "${first[@]}"; do
  case $s in native|kernel|desktop|package) users=$((users + 1)) ;; esac
done
[ "$users" -gt 0 ] || touch "$logdir/build-ci.done"
for s in "${first[@]}"; do
  one_stage "$s"
  case $s in
    native|kernel|desktop|package) users=$((users - 1)); [ "$users" -gt 0 ] || touch "$logdir/build-ci.done" ;;
  esac
done
if [ -n "$lane_pid" ]; then
  wait "$lane_pid"
  for s in "${second[@]}"; do
    echo "=== stage $s (ran beside the others)"
    cat "$logdir/$s.log"
  done
  echo "=== all stages in $(( $(date +%s) - wall_start )) s, with ${second[*]} beside the others"
fi
# Where the builds' time went (compile, link, the rest), in the folders this run built in.
built=()
for d in build*/; do
  [ "$d/.ninja_log" -nt "$logdir/start" ] && built+=("${d%/}")
done
if [ ${#built[@]} -gt 0 ]; then
  echo "=== build times"
  bash scripts/build-times.sh "${built[@]}"
fi
if [ -n "${CCACHE_DIR:-}" ]; then
  echo "=== compiler cache ($CCACHE_DIR)"
  ccache --print-stats 2>/dev/null | awk -F'\t' '{ v[$1] = $2 }
    END { printf "%d hits (%d direct, %d preprocessed), %d misses\n", v["direct_cache_hit"] + v["preprocessed_cache_hit"],
                  v["direct_cache_hit"], v["preprocessed_cache_hit"], v["cache_miss"] }'
fi

failed=()
summary=()
for s in $stages; do
  read -r rc secs <"$logdir/$s.status"
  line="$s: exit $rc, $secs s"
  # The Windows stages say which flavour ran and why.
  note=$(sed -n 's/^ci-windows\(-app\)\{0,1\}: flavour //p' "$logdir/$s.log" | head -n 1)
  [ -z "$note" ] || line+=" (flavour $note)"
  # The Windows-program stage says when it could not run, and why.
  note=$(sed -n 's/^ci-windows-app: not run: //p' "$logdir/$s.log" | head -n 1)
  [ -z "$note" ] || line+=" (not run: $note)"
  summary+=("$line")
  [ "$rc" = 0 ] || failed+=("$s")
done

echo "=== summary"
printf '%s\n' "${summary[@]}"
# Tests counted over every ctest run of the stages (native, asan, windows) and the closing
# "<stage>: N passed, N failed" lines of the stages that check with scripts of their own.
total=0; bad=0
while read -r f n; do bad=$((bad + f)); total=$((total + n)); done < <(
  grep -hoE 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$logdir"/*.log |
  sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+)/\1 \2/'
  grep -hE '^(desktop|package|windows|windows-app|kernel): [0-9]+ passed, [0-9]+ failed$' "$logdir"/*.log |
  sed -E 's/^[a-z-]+: ([0-9]+) passed, ([0-9]+) failed$/\2 \1 \2/' | awk '{print $1, $2 + $3}')
rm -rf "$logdir"
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed stages: ${failed[*]}"
fi
echo "tests: $((total - bad)) passed, $bad failed"
[ ${#failed[@]} -eq 0 ]
