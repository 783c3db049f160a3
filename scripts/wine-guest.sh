#!/usr/bin/env bash
# 32-bit Wine on a machine that cannot start 32-bit programs: a command run inside the test
# stages' virtual machine (scripts/guest.sh: Debian's own kernel under QEMU, which starts them),
# in a chroot of a Debian 12 root that holds Wine with its 32-bit half (wine32:i386).
#
# Usage: scripts/wine-guest.sh <output folder> <command> [arguments...]
#   Runs the command as root in the guest's root, in the checkout's folder, with the checkout
#   and each folder of SKYFON_GUEST_SHARES (':'-separated) read-only at their own paths, and the
#   output folder writable at its own (a new or empty folder, or an earlier run's: emptied
#   first). /tmp, /root, /run and /home are the guest's memory. In the guest, SKYFON_GUEST_KEPT
#   names the folder of what earlier runs kept with the root (read-only), SKYFON_GUEST_NEW a
#   folder for what this run leaves to keep there (scripts/wine-prefix.sh). The command's output
#   and error go to <output folder>/guest.log, which this script shows as it grows. Exits with
#   the command's status; 125 when the guest did not run it to its end (said in one line, with
#   the end of the guest's console).
#   `scripts/wine-guest.sh --root` only makes the root (or finds it cached) and prints its folder.
#
# The root is made with debootstrap from the Debian archive apt uses here, the first time and
# whenever Wine's version or the package list below changes (about 3 minutes on 8 cores; 1.9 GiB),
# in ${XDG_CACHE_HOME:-~/.cache}/skyfon/wine-root/. wine32:i386 is installed there only, never on
# this machine, whose `wine` would then switch to a loader that cannot start here.
#
# Settings without which Windows programs fail in the guest: the emulated processor without SMAP
# and AVX2 (scripts/guest.sh says why), and the shares that hold Windows programs mounted with
# cache=loose (without it, large programs read back zeros).
#
# Environment: SKYFON_GUEST_CPUS (virtual processors, default nproc), SKYFON_GUEST_MEMORY (MiB,
#              default 4096), SKYFON_GUEST_TIMEOUT (seconds the guest may run, default 3600).
set -uo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/skyfon
# What the stages run in the guest: Wine of both halves, an X session with a window manager, real
# input events and screenshots, and the tools of the stages' scripts.
packages=(wine wine32:i386 wine64 xvfb xauth openbox xdotool x11-utils xclip imagemagick python3
          procps)

die() {
  echo "wine-guest: $*" >&2
  exit 125
}

# --- the root ---------------------------------------------------------------------------------
# The Debian archives apt uses here, as a sources file for the root.
sources() {
  apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Created-By: Packages' 2>/dev/null |
    grep -E ' bookworm(-updates|-security)?$' | sort -u |
    awk '{ print "Types: deb\nURIs: " $1 "\nSuites: " $2 "\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n" }'
}
# fill_root FOLDER MIRROR: a minimal Debian 12 with the packages above.
fill_root() {
  debootstrap --variant=minbase --arch=amd64 bookworm "$1" "$2" &&
    rm -f "$1/etc/apt/sources.list" &&
    sources >"$1/etc/apt/sources.list.d/debian.sources" &&
    mount -t proc proc "$1/proc" &&
    chroot "$1" dpkg --add-architecture i386 &&
    chroot "$1" apt-get update -qq &&
    DEBIAN_FRONTEND=noninteractive chroot "$1" apt-get install -y -qq --no-install-recommends \
      "${packages[@]}" &&
    chroot "$1" apt-get clean &&
    rm -rf "$1"/var/lib/apt/lists/* &&
    # Mount points of the guest's memory for the folders that programs write to.
    mkdir -p "$1/var/lib/xkb" "$1/var/cache/fontconfig"
}
make_root() {
  local wine_version key root tmp mirror
  command -v debootstrap >/dev/null || die "debootstrap is not installed (scripts/install-deps.sh windows64)"
  [ "$(id -u)" = 0 ] || die "making the guest's root needs root (debootstrap, chroot)"
  wine_version=$(apt-cache policy wine 2>/dev/null | sed -n 's/^  Candidate: //p')
  [ -n "$wine_version" ] && [ "$wine_version" != "(none)" ] || die "apt knows no version of wine"
  key=$(printf '%s\n' "$wine_version" "${packages[@]}" "$(sources)" | sha256sum | cut -c1-12)
  root=$cache/wine-root/${wine_version//[:~]/_}-$key
  if [ -e "$root/.complete" ]; then echo "$root"; return 0; fi
  mirror=$(sources | awk '/^URIs: / { uri = $2 } /^Suites: bookworm$/ { print uri; exit }')
  [ -n "$mirror" ] || die "apt uses no Debian 12 archive here"
  echo "wine-guest: making the guest's root (Wine $wine_version) in $root, once" >&2
  mkdir -p "$cache/wine-root" || die "cannot make $cache/wine-root"
  # One maker at a time; the one that waited finds the root made.
  exec 9>"$cache/wine-root/.lock"
  flock 9
  if [ -e "$root/.complete" ]; then echo "$root"; return 0; fi
  rm -rf "$root" "$cache/wine-root"/*.partial
  tmp=$root.partial
  fill_root "$tmp" "$mirror" >"$tmp.log" 2>&1
  local rc=$?
  umount "$tmp/proc" 2>/dev/null
  [ "$rc" = 0 ] || { tail -n 5 "$tmp.log" >&2; die "making the root failed (log: $tmp.log)"; }
  touch "$tmp/.complete"
  mv "$tmp" "$root" && mv "$tmp.log" "$root.log" || die "cannot move $tmp to $root"
  # Roots of other Wine versions or package lists are not used again.
  find "$cache/wine-root" -mindepth 1 -maxdepth 1 ! -name "$(basename "$root")*" ! -name .lock \
    -exec rm -rf {} +
  echo "$root"
}

root=$(make_root) || exit 125
if [ "${1:-}" = --root ]; then echo "$root"; exit 0; fi

# --- the guest --------------------------------------------------------------------------------
[ $# -ge 2 ] || die "usage: scripts/wine-guest.sh <output folder> <command> [arguments...]"
out=$(realpath -m "$1")
shift
command -v qemu-system-x86_64 >/dev/null || die "qemu-system-x86_64 is not installed"
# Emptied only when it is new, empty or an earlier run's (which left .mounts there).
if [ -d "$out" ] && [ -n "$(ls -A "$out")" ] && [ ! -e "$out/.mounts" ]; then
  die "$out is neither empty nor an earlier run's output folder"
fi
rm -rf "$out" && mkdir -p "$out" || die "cannot make $out"

guest_who=wine-guest
guest_timeout=${SKYFON_GUEST_TIMEOUT:-3600}
guest_logs=$out/boot
mkdir -p "$guest_logs"
# shellcheck source=scripts/guest.sh
. "$src/scripts/guest.sh"
guest_kernel || die "no kernel"

# The folders the guest mounts: its root, the checkout, the shares and the output folder.
shares=("$src")
IFS=: read -r -a extra <<<"${SKYFON_GUEST_SHARES:-}"
for d in "${extra[@]}"; do [ -z "$d" ] || shares+=("$(realpath -m "$d")"); done
virtfs=(-virtfs "local,path=$root,mount_tag=root,security_model=none,readonly=on"
        -virtfs "local,path=$out,mount_tag=out,security_model=none")
mounts=""
i=0
for d in "${shares[@]}"; do
  [ -d "$d" ] || die "no folder $d to share"
  virtfs+=(-virtfs "local,path=$d,mount_tag=s$i,security_model=none,readonly=on")
  mounts+="s$i $d"$'\n'
  i=$((i + 1))
done
printf '%sout %s\n' "$mounts" "$out" >"$out/.mounts"
# The command, as the init runs it in the root.
{
  printf 'export SKYFON_GUEST_KEPT=/var/cache/skyfon SKYFON_GUEST_NEW=%q\n' "$out/keep"
  printf 'cd %q || exit 125\n' "$src"
  printf 'exec'
  printf ' %q' "$@"
  printf '\n'
} >"$out/.command"

ird=$out/boot/initramfs
mkdir -p "$ird"/{dev,proc,sys,newroot,lib/modules}
guest_busybox_into "$ird" || die "no busybox"
guest_modules_into "$ird/lib/modules" virtio_ring virtio virtio_pci_legacy_dev virtio_pci_modern_dev \
  virtio_pci netfs fscache 9pnet 9pnet_virtio 9p || die "no modules"
cp "$src/scripts/wine-guest-init.sh" "$ird/init" && chmod 755 "$ird/init" || die "no init"
guest_pack "$ird" "$out/boot/initramfs.gz" || die "packing the initramfs failed"
rm -rf "$ird"

cpus=${SKYFON_GUEST_CPUS:-$(nproc)}
echo "wine-guest: $guest_kernel_version, $cpus CPUs, root $root"
: >"$out/guest.log"
guest_boot wine "$out/boot/initramfs.gz" "${SKYFON_GUEST_MEMORY:-4096}" "$cpus" "" "${virtfs[@]}" &
boot_pid=$!
# The log as it grows, to its last line once the guest has ended.
tail -n +1 -f --pid="$boot_pid" "$out/guest.log"
wait "$boot_pid"
booted=$?
# What the command left to keep (a pristine Wine prefix: scripts/wine-prefix.sh) goes with the root.
if compgen -G "$out/keep/*.tar" >/dev/null; then
  mkdir -p "$root/var/cache/skyfon" && mv "$out"/keep/*.tar "$root/var/cache/skyfon/"
fi
status=$(sed -n 's/^exit: //p' "$guest_logs/wine.results" | tail -n 1)
if [ "$booted" != 0 ] || [ -z "$status" ]; then
  echo "wine-guest: the guest did not run the command to its end; its console ends with:" >&2
  tail -n 15 "$guest_logs/wine.console" | sed 's/^/    /' >&2
  exit 125
fi
exit "$status"
