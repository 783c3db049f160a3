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
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
stages=${SKYFON_STAGES:-native kernel desktop package asan fuzz qt5 windows windows-app}
jobs=$(nproc)
export SKYFON_CI_JOBS=${SKYFON_CI_JOBS:-$jobs}
export JOBS=${JOBS:-$jobs}
logdir=$(mktemp -d)

native() {
  bash scripts/install-deps.sh test &&
  cmake --preset ci -G Ninja &&
  cmake --build --preset ci -j "$jobs" &&
  ctest --preset ci -j "$jobs" --no-tests=error
}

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

failed=()
summary=()
for s in $stages; do
  echo "=== stage $s"
  start=$(date +%s)
  run_stage "$s" 2>&1 | tee "$logdir/$s.log"
  rc=${PIPESTATUS[0]}
  line="$s: exit $rc, $(( $(date +%s) - start )) s"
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
