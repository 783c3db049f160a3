#!/usr/bin/env bash
# Which Windows build the Windows stages run here, and where (scripts/ci-windows.sh,
# scripts/ci-windows-app.sh). Prints one line, "<flavour>: <why>", and exits 0; exits 1 with the
# reason on that line when the flavour asked for cannot run here.
#   win32        this machine starts 32-bit programs (scripts/probe-i386.sh): the 32-bit build
#                (the product) runs in 32-bit Wine here
#   win32-guest  it does not, but QEMU runs: the 32-bit build runs in 32-bit Wine inside a QEMU
#                machine that starts them (scripts/wine-guest.sh)
#   win64        neither: the 64-bit test vehicle runs under Wine's 64-bit loader here
# SKYFON_WINDOWS_FLAVOUR=auto|win32|win32-guest|win64 (default auto) asks for one;
# SKYFON_WINDOWS_SKIP_INSTALL=1 leaves QEMU uninstalled when it is missing.
set -uo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
probe_status=0
probe=$(bash "$src/scripts/probe-i386.sh") || probe_status=$?
qemu_runs() {
  command -v qemu-system-x86_64 >/dev/null || [ "${SKYFON_WINDOWS_SKIP_INSTALL:-0}" = 1 ] ||
    bash "$src/scripts/install-deps.sh" windows-guest >/dev/null 2>&1
  qemu-system-x86_64 -machine help >/dev/null 2>&1
}
case "${SKYFON_WINDOWS_FLAVOUR:-auto}" in
  auto)
    if [ "$probe_status" = 0 ]; then
      echo "win32: $probe"
    elif qemu_runs; then
      echo "win32-guest: $probe; they run in 32-bit Wine inside a QEMU machine"
    else
      echo "win64: $probe, and qemu-system-x86_64 cannot start here: the 64-bit test vehicle runs instead"
    fi ;;
  win32)
    [ "$probe_status" = 0 ] || { echo "SKYFON_WINDOWS_FLAVOUR=win32, but $probe"; exit 1; }
    echo "win32: asked for by SKYFON_WINDOWS_FLAVOUR=win32 ($probe)" ;;
  win32-guest)
    qemu_runs || { echo "SKYFON_WINDOWS_FLAVOUR=win32-guest, but qemu-system-x86_64 cannot start here"; exit 1; }
    echo "win32-guest: asked for by SKYFON_WINDOWS_FLAVOUR=win32-guest ($probe)" ;;
  win64) echo "win64: asked for by SKYFON_WINDOWS_FLAVOUR=win64 ($probe)" ;;
  *) echo "SKYFON_WINDOWS_FLAVOUR must be auto, win32, win32-guest or win64, not '$SKYFON_WINDOWS_FLAVOUR'"
     exit 1 ;;
esac
