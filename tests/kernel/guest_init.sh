#!/bin/sh
# shellcheck shell=sh
# The init of the kernel stage's virtual machine (scripts/ci-kernel.sh): Debian's kernel, busybox,
# systemd-udevd and the guest program (skyfon_kernel_guest_<profile>). It runs the cases of the
# boot that the kernel command line names (skyfon_boot=main or skyfon_boot=lockdown) and writes
# their facts to the second serial port, one per line:
#
#   <case> <fact>                 what the case set up or found (the kernel's answers)
#   <case> <profile> <line>       a line of the guest program, or a register read around its run
#
# The host judges the cases from these lines; nothing is judged here. The card stands in as
# follows: the emulated network chip (an RTL8139, whose registers 2 and 3 are bytes 2 and 3 of its
# station address and read back what is written) and ivshmem functions. The backend only finds
# functions that read as the card's vendor and device, so each run gets a folder of its own in the
# place of /sys that holds the real function's entries (links) with the card's vendor and device
# files beside them.
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /run
mount -t tmpfs tmpfs /tmp
mount -t securityfs securityfs /sys/kernel/security
exec 3>/dev/ttyS1

say() {
  echo "$*" >&3
  echo "kernel-guest: $*"
}

finish() {
  say "init-end: $(cut -d ' ' -f 1 /proc/uptime)"
  say "boot done"
  sync
  poweroff -f
}
trap finish EXIT

profiles="2005 2006"
user=1000:1000,900      # uid 1000, its own group and the group skyfon (etc/group)
devices=/sys/bus/pci/devices
# The station address the host gave the chip: bytes 2 and 3 (0xa5, 0x5a) differ from what the
# program writes (the direction 0x2f and the data byte).
marker="a5 5a"

# The first function with this vendor and device.
find_function() {
  for d in "$devices"/*; do
    [ "$(cat "$d/vendor")" = "$1" ] && [ "$(cat "$d/device")" = "$2" ] && { basename "$d"; return 0; }
  done
  return 1
}

# The command register (config offset 4) as four hex digits.
command_word() {
  dd if="$devices/$1/config" bs=1 skip=4 count=2 2>/dev/null | od -An -tx1 |
    awk '{print $2 $1}'
}

# poke FUNCTION OFFSET HEX...: root's byte writes to the function's configuration space.
poke_config() {
  fn=$1; shift
  /bin/skyfon_kernel_guest_2006 --poke "$devices/$fn/config" "$@" >/dev/null
}

# with_io FUNCTION COMMAND...: runs the command with the function's I/O decoding on, then gives the
# command register back its value (reads of a function that does not decode answer 0xff).
with_io() {
  fn=$1; shift
  saved=$(command_word "$fn")
  low=$(printf '%02x' $(( 0x$saved & 0xff )))
  high=$(printf '%02x' $(( (0x$saved >> 8) & 0xff )))
  [ $(( 0x$saved & 1 )) = 1 ] || poke_config "$fn" 4 "$(printf '%02x' $(( 0x$saved | 1 )))" "$high"
  "$@"
  [ $(( 0x$saved & 1 )) = 1 ] || poke_config "$fn" 4 "$low" "$high"
}

# Registers 2 and 3 of the chip, read one byte at a time through its I/O range file.
read_regs() {
  dd if="$devices/$1/resource0" bs=1 skip=2 count=2 2>/dev/null | od -An -tx1 | sed 's/^ *//'
}
regs() { with_io "$1" read_regs "$1"; }
put_marker() {
  # shellcheck disable=SC2086  # the marker is two words, one per byte
  with_io "$1" /bin/skyfon_kernel_guest_2006 --poke "$devices/$1/resource0" 2 $marker >/dev/null
}

# make_root FUNCTION FOLDER: FOLDER in the place of /sys, with the function as the card.
make_root() {
  real=$devices/$1
  fake=$2/bus/pci/devices/$1
  rm -rf "$2"
  mkdir -p "$fake" "$2/kernel/security"
  for e in "$real"/*; do
    name=${e##*/}
    case $name in
      vendor|device) ;;
      # The backend reads the link's own text, so it gets the driver's folder itself.
      driver) ln -s "$(readlink -f "$e")" "$fake/$name" ;;
      *) ln -s "$real/$name" "$fake/$name" ;;
    esac
  done
  echo 0xe159 >"$fake/vendor"
  echo 0x0001 >"$fake/device"
  ln -s /sys/kernel/security/lockdown "$2/kernel/security/lockdown"
}

# run CASE PROFILE COMMAND...: the command's output and exit code as the case's lines.
run() {
  c=$1; p=$2; shift 2
  "$@" >/tmp/out 2>&1
  rc=$?
  while IFS= read -r line; do say "$c $p $line"; done </tmp/out
  say "$c $p exit: $rc"
}

# guest CASE FUNCTION [nomark] [--as IDS]: list and open the function as the card with each
# build; for the chip, its registers read around each run, a marker written into them first (so
# that every run shows its own bytes) unless the case asks not to touch them (nomark).
guest() {
  c=$1; fn=$2; shift 2
  mark=yes
  if [ "${1:-}" = nomark ]; then mark=no; shift; fi
  for p in $profiles; do
    [ "$mark" = no ] || put_marker "$fn"
    make_root "$fn" "/tmp/root-$c"
    [ "$fn" != "$chip" ] || say "$c $p regs-before: $(regs "$fn")"
    run "$c" "$p" env SKYFON_SYSFS_ROOT="/tmp/root-$c" /bin/skyfon_kernel_guest_"$p" "$@" --list --open
    [ "$fn" != "$chip" ] || say "$c $p regs-after: $(regs "$fn")"
    say "$c $p enable-after: $(cat "$devices/$fn/enable")"
    say "$c $p command-after: $(command_word "$fn")"
  done
}

# The mode, owner and group of the function's files (as `ls -l` shows them), one fact per line.
show_files() {
  for f in "$devices/$2"/resource "$devices/$2"/resource[0-5] "$devices/$2"/config "$devices/$2"/enable; do
    [ -e "$f" ] && say "$1 ls: $(stat -L -c '%A %U %G %n' "$f" | sed 's|/.*/||')"
  done
}

give_ranges_to_group() {
  for f in "$devices/$1"/resource[0-5]; do
    [ -e "$f" ] || continue
    chgrp skyfon "$f" && chmod g+rw "$f"
  done
}

settle() { udevadm settle --timeout=60 || say "$1 udevadm-settle: timed out"; }

# remove_rescan FUNCTION: the function taken off the bus and found again (fresh files, never
# enabled), bounded by its folder coming back.
remove_rescan() {
  echo 1 >"$devices/$1/remove"
  echo 1 >/sys/bus/pci/rescan
  [ -e "$devices/$1/resource0" ]
}

say "boot $(uname -r) $(cat /proc/cmdline)"
say "init-start: $(cut -d ' ' -f 1 /proc/uptime)"   # seconds since the kernel started
say "lockdown: $(cat /sys/kernel/security/lockdown 2>&1)"
chip=$(find_function 0x10ec 0x8139) || { say "no rtl8139 on the bus"; exit 1; }
say "chip: $chip"

case " $(cat /proc/cmdline) " in
  *" skyfon_boot=lockdown "*)
    # Root on a kernel locked down for integrity: no writes through resourceN or config.
    say "lockdown enable: $(cat "$devices/$chip/enable") command: $(command_word "$chip")"
    guest lockdown "$chip" nomark
    exit 0
    ;;
esac

# ---- Cases of the main boot, in an order where each finds the state it needs.

# A function that firmware left decoding, never enabled by Linux; range files given to the group
# by hand, enable not writable for it.
give_ranges_to_group "$chip"
say "group-decoding enable: $(cat "$devices/$chip/enable") command: $(command_word "$chip")"
show_files group-decoding "$chip"
guest group-decoding "$chip" --as "$user"

# The same function, not decoding: the command register cleared by root.
poke_config "$chip" 4 00 00
say "group-not-enabled enable: $(cat "$devices/$chip/enable") command: $(command_word "$chip")"
guest group-not-enabled "$chip" --as "$user"

# Root on the function that does not decode.
say "root enable: $(cat "$devices/$chip/enable") command: $(command_word "$chip")"
guest root "$chip"

# The project's udev rule (its match rewritten to the chip) applied by systemd-udevd to a function
# taken off the bus and found again: never enabled, files as the kernel makes them, not decoding.
if remove_rescan "$chip"; then say "group-udev rescan: ok"; else say "group-udev rescan: failed"; fi
poke_config "$chip" 4 00 00
say "group-udev before-udev enable: $(cat "$devices/$chip/enable") command: $(command_word "$chip")"
show_files group-udev-before "$chip"
/lib/systemd/systemd-udevd --daemon >/tmp/udevd.log 2>&1 || say "group-udev udevd: did not start: $(cat /tmp/udevd.log)"
udevadm trigger --subsystem-match=pci --action=add
settle group-udev
while IFS= read -r line; do say "group-udev rule-ran: $line"; done </run/skyfon-rule.log
say "group-udev after-udev enable: $(cat "$devices/$chip/enable") command: $(command_word "$chip")"
show_files group-udev "$chip"
guest group-udev "$chip" --as "$user"

# The real program files (Qt, offscreen, dynamically linked: the build machine's libraries came
# along) as the group member, on the function the rule gave the group: the card list, then a first
# activation ended by SIGTERM, with an empty settings store. Each run's trace (what the kernel
# accepted at the card's I/O registers) and settings are shown for the host to compare with the
# same program's on the simulated card; the registers are read back after the program ended.
if [ -e /lib/skyfon/first_activation.sh ]; then
  # shellcheck source=/dev/null  # scripts/x-session.sh of the tree: first_activation_done, alive
  . /lib/skyfon/x-session.sh
  # shellcheck source=/dev/null  # tests/kernel/first_activation.sh: first_activation
  . /lib/skyfon/first_activation.sh
  for p in $profiles; do
    make_root "$chip" /tmp/root-program
    home=/tmp/program-$p
    mkdir -p "$home/config" "$home/run"
    chmod 700 "$home" "$home/config" "$home/run"
    chown -R 1000:1000 "$home"
    as_user="/bin/skyfon_kernel_guest_2006 --as $user --exec"
    # shellcheck disable=SC2086  # as_user is a command and its words
    run program-list "$p" env -i PATH=/bin HOME="$home" QT_QPA_PLATFORM=offscreen \
      SKYFON_SYSFS_ROOT=/tmp/root-program $as_user /usr/bin/Skyfon_RDS_"$p" --list-cards

    put_marker "$chip"
    say "program-activation $p regs-before: $(regs "$chip")"
    # shellcheck disable=SC2086
    first_activation "$home/trace" "$home/log" 60 \
      env -i PATH=/bin HOME="$home" QT_QPA_PLATFORM=offscreen SKYFON_SYSFS_ROOT=/tmp/root-program \
      SKYFON_SIM_TRACE="$home/trace" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run" \
      $as_user /usr/bin/Skyfon_RDS_"$p" >/tmp/out
    while IFS= read -r line; do say "program-activation $p $line"; done </tmp/out
    say "program-activation $p regs-after: $(regs "$chip")"
    [ ! -e "$home/trace" ] ||
      while IFS= read -r line; do say "program-activation $p trace: $line"; done <"$home/trace"
    settings="$home/config/Velmora/Skyfon ULTRA.ini"
    [ ! -e "$settings" ] ||
      while IFS= read -r line; do say "program-activation $p settings: $line"; done <"$settings"
    while IFS= read -r line; do say "program-activation $p log: $line"; done <"$home/log"
  done
  say "program-activation memory: $(free -m | awk '/^Mem:/ {print $3 " MiB used of " $2}')"
else
  say "program-activation absent: no program in the initramfs"
fi

# Hot-plug with udevd running: the rule runs on the add event of the function found again.
: >/run/skyfon-rule.log
echo 1 >"$devices/$chip/remove"
settle hotplug
echo 1 >/sys/bus/pci/rescan
settle hotplug
while IFS= read -r line; do say "hotplug rule-ran: $line"; done </run/skyfon-rule.log
show_files hotplug "$chip"

# Ranges beyond 32-bit addresses: an ivshmem function whose shared memory the firmware placed
# above 4 GiB (its register range stays below), and a function whose only range lies above.
if big=$(find_function 0x1af4 0x1110); then
  say "above-4gib function: $big"
  while IFS= read -r line; do say "above-4gib resource: $line"; done <"$devices/$big/resource"
  guest above-4gib "$big" nomark
else
  say "above-4gib function: none"
fi
if only=$(find_function 0x1af4 0x1044); then
  say "above-4gib-only function: $only"
  while IFS= read -r line; do say "above-4gib-only resource: $line"; done <"$devices/$only/resource"
  guest above-4gib-only "$only" nomark
else
  say "above-4gib-only function: none"
fi

# A kernel driver bound to the function.
insmod /lib/modules/mii.ko && insmod /lib/modules/8139cp.ko
settle driver-bound
say "driver-bound driver: $(basename "$(readlink "$devices/$chip/driver" 2>/dev/null)")"
guest driver-bound "$chip" nomark
