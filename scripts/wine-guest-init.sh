#!/bin/sh
# shellcheck shell=sh
# The init of scripts/wine-guest.sh's virtual machine (busybox): mounts the host's shares over 9p,
# builds a root in the guest's memory from the shared Debian root (its folders bound read-only,
# its scratch folders in memory), runs the command the host left in the output folder in a chroot
# of it, and writes to the second serial port:
#   boot <kernel command line>, init-start: <uptime>, exit: <status>, init-end: <uptime>, boot done
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
exec 3>/dev/ttyS1
say() { echo "$*" >&3; }
finish() {
  sync
  say "init-end: $(cut -d ' ' -f 1 /proc/uptime)"
  say "boot done"
  poweroff -f
}
trap finish EXIT
say "boot $(cat /proc/cmdline)"
say "init-start: $(cut -d ' ' -f 1 /proc/uptime)"

ip link set lo up   # the loopback that the programs' sockets use; the machine has no other network
for m in virtio_ring virtio virtio_pci_legacy_dev virtio_pci_modern_dev virtio_pci netfs fscache \
         9pnet 9pnet_virtio 9p; do
  insmod "/lib/modules/$m.ko" || { say "insmod $m failed"; exit 1; }
done

# share TAG FOLDER [OPTIONS]: a host folder over 9p; cache=loose, or programs read back zeros.
share() {
  mkdir -p "$2" &&
    mount -t 9p -o "trans=virtio,version=9p2000.L,msize=524288${3:+,$3}" "$1" "$2" ||
    { say "mounting the share $1 on $2 failed"; exit 1; }
}

r=/newroot
mount -t tmpfs -o mode=755 tmpfs "$r"
share root /base ro,cache=loose
for entry in /base/*; do
  name=${entry#/base/}
  case $name in
    tmp|root|run|home|dev|proc|sys|lost+found) continue ;;
  esac
  if [ -L "$entry" ]; then
    cp -P "$entry" "$r/$name"
  elif [ -d "$entry" ]; then
    mkdir "$r/$name" && mount --bind "$entry" "$r/$name"
  fi
done
for d in tmp root run home var/tmp var/lib/xkb var/cache/fontconfig; do
  mkdir -p "$r/$d" && mount -t tmpfs -o mode=755 tmpfs "$r/$d"
done
chmod 1777 "$r/tmp" "$r/var/tmp"
mkdir -p "$r/dev" "$r/proc" "$r/sys"
mount -t devtmpfs devtmpfs "$r/dev"
mkdir -p "$r/dev/pts" "$r/dev/shm"
ln -s /proc/self/fd "$r/dev/fd"   # bash's process substitution
mount -t devpts devpts "$r/dev/pts"
mount -t tmpfs tmpfs "$r/dev/shm"
mount -t proc proc "$r/proc"
mount -t sysfs sysfs "$r/sys"

# The output folder first: it names the other shares and their places.
share out /out-share
out=$(sed -n 's/^out //p' /out-share/.mounts)
while read -r tag folder; do
  [ -n "$tag" ] && [ "$tag" != out ] || continue
  share "$tag" "$r$folder" ro,cache=loose
done </out-share/.mounts
umount /out-share
share out "$r$out"

chroot "$r" /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin HOME=/root \
  LANG=C.UTF-8 SKYFON_GUEST=1 /bin/bash "$out/.command" >"$r$out/guest.log" 2>&1 </dev/null
say "exit: $?"
