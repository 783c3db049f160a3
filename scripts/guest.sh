# shellcheck shell=bash
# The test stages' virtual machine: Debian 12's own amd64 kernel booted by QEMU under software
# emulation (TCG, no KVM), with an initramfs of the stage's own. Sourced by scripts/ci-kernel.sh
# and scripts/wine-guest.sh; it defines functions and changes nothing until they are called.
#
#   guest_fetch PKG VERSION     downloads a Debian package once, unpacks it in the cache and
#                               prints the folder it is unpacked in
#   guest_candidate PKG         the version apt would install ("" when it knows none)
#   guest_kernel                fetches the kernel image package that linux-image-amd64 depends
#                               on; sets guest_vmlinuz and guest_kernel_version
#   guest_modules_into DIR M... the named modules of that kernel, uncompressed, into DIR
#   guest_busybox_into DIR      busybox-static with a link for each of its applets, into DIR/bin
#   guest_pack DIR OUT          DIR as a gzip-compressed initramfs archive
#   guest_boot NAME INITRD MEMORY-MIB CPUS KERNEL-ARGS [QEMU-ARGS...]
#                               boots; the first serial port (the console) goes to
#                               $guest_logs/NAME.console, the second (the init's result lines) to
#                               $guest_logs/NAME.results; returns 0 when the guest started and
#                               wrote "boot done" at its end, 1 otherwise (said in one line);
#                               a kernel that does not start its init ("boot ...", the init's
#                               first line) within guest_start_timeout seconds (default 180) is
#                               stopped and booted once more
#
# Settings: guest_cache (downloads, default ${XDG_CACHE_HOME:-~/.cache}/skyfon/kernel),
# guest_logs (default: a folder of its own under /tmp), guest_timeout (seconds a boot may take,
# default 600), guest_who (the name lines start with, default "guest").

guest_cache=${guest_cache:-${XDG_CACHE_HOME:-$HOME/.cache}/skyfon/kernel}
guest_timeout=${guest_timeout:-600}
guest_start_timeout=${guest_start_timeout:-180}
guest_who=${guest_who:-guest}
# The emulated processor: a model the emulator emulates whole and that programs take for the real
# one. Not its "max": with SMAP the guest kernel kills every 32-bit Wine process; its AVX2 masked
# loads fault on the lanes they leave out, which crashes the toolkit's string code in the Windows
# programs; and with AVX taken out of "max" piecemeal, the X server's JIT-compiled code fails.
guest_cpu=${guest_cpu:-Nehalem}
# Modules the stages load, kept from the kernel package (the rest of it is not): the network chip
# of the kernel stage, and the virtio transport and 9p file system that share host folders.
guest_kept_modules=(mii 8139cp virtio_ring virtio virtio_pci_legacy_dev virtio_pci_modern_dev
                    virtio_pci netfs fscache 9pnet 9pnet_virtio 9p)

guest_say() { echo "$guest_who: $*" >&2; }

guest_candidate() {
  apt-cache policy "$1" 2>/dev/null | sed -n 's/^  Candidate: //p' | grep -v '^(none)$'
}

guest_fetch() {
  local dir="$guest_cache/$1_${2//:/%3a}" opts=()
  [ "$(id -u)" != 0 ] || opts=(-o APT::Sandbox::User=root)   # the cache folder is root's
  if [ ! -e "$dir/.complete" ]; then
    rm -rf "$dir" && mkdir -p "$dir/deb" || return 1
    (cd "$dir/deb" && apt-get download -q "${opts[@]}" "$1=$2" >"$dir/download.log" 2>&1) ||
      { guest_say "apt-get download $1=$2 failed: $(tail -n 3 "$dir/download.log")"; return 1; }
    dpkg-deb -x "$dir"/deb/*.deb "$dir/root" || return 1
    rm -rf "$dir/deb"
    touch "$dir/.complete"
  fi
  echo "$dir/root"
}

guest_kernel() {
  local depends pkg ver dir root kept
  depends() { apt-cache depends linux-image-amd64 2>/dev/null |
              sed -n 's/^ *Depends: <\{0,1\}\(linux-image-[^ >]*\)>\{0,1\}$/\1/p' | head -n 1; }
  pkg=$(depends)
  if [ -z "$pkg" ] || [ -z "$(guest_candidate "$pkg")" ]; then
    apt-get update -qq || { guest_say "apt-get update failed"; return 1; }
    pkg=$(depends)
  fi
  [ -n "$pkg" ] || { guest_say "apt-cache depends linux-image-amd64 names no kernel image package"; return 1; }
  ver=$(guest_candidate "$pkg")
  [ -n "$ver" ] || { guest_say "apt knows no version of $pkg"; return 1; }
  # The unpacked package keeps the image and the modules above; a list that grew fetches again.
  dir=$guest_cache/${pkg}_${ver//:/%3a}
  kept=$(printf '%s\n' "${guest_kept_modules[@]}")
  if [ -e "$dir/.complete" ] && [ "$(cat "$dir/.modules" 2>/dev/null)" != "$kept" ]; then
    rm -rf "$dir"
  fi
  if [ ! -e "$dir/.complete" ]; then
    root=$(guest_fetch "$pkg" "$ver") || { guest_say "fetching $pkg failed"; return 1; }
    local find_args=() m
    for m in "${guest_kept_modules[@]}"; do find_args+=(! -name "$m.ko*"); done
    find "$root/lib/modules" -type f "${find_args[@]}" -delete
    find "$root" -depth -type d -empty -delete
    printf '%s\n' "$kept" >"$dir/.modules"
  fi
  guest_vmlinuz=$(find "$dir/root/boot" -name 'vmlinuz-*' | head -n 1)
  [ -n "$guest_vmlinuz" ] || { guest_say "$pkg holds no kernel image ($dir)"; return 1; }
  guest_kernel_version="$pkg $ver"
  guest_kernel_root=$dir/root
}

guest_modules_into() {
  local dest=$1 m file name
  shift
  mkdir -p "$dest" || return 1
  for m in "$@"; do
    file=$(find "$guest_kernel_root/lib/modules" -name "$m.ko*" | head -n 1)
    [ -n "$file" ] || { guest_say "the kernel has no module $m"; return 1; }
    name=$(basename "$file")
    case $name in
      *.ko) cp "$file" "$dest/$name" ;;
      *.ko.xz) xz -dc "$file" >"$dest/${name%.xz}" ;;
      *.ko.zst) zstd -qdc "$file" >"$dest/${name%.zst}" ;;
      *.ko.gz) gzip -dc "$file" >"$dest/${name%.gz}" ;;
      *) false ;;
    esac || { guest_say "unpacking $file failed"; return 1; }
  done
}

guest_busybox_into() {
  local root applet
  root=$(guest_fetch busybox-static "$(guest_candidate busybox-static)") ||
    { guest_say "fetching busybox-static failed"; return 1; }
  mkdir -p "$1/bin" && cp "$root/bin/busybox" "$1/bin/busybox" || return 1
  "$1/bin/busybox" --list | while read -r applet; do
    [ -e "$1/bin/$applet" ] || ln -s busybox "$1/bin/$applet"
  done
}

guest_pack() {
  (cd "$1" && find . | cpio -o -H newc -R 0:0 --quiet | gzip -1 >"$2") ||
    { guest_say "packing the initramfs of $1 failed"; return 1; }
}

guest_boot() {
  local name=$1 initrd=$2 mem=$3 cpus=$4 args=$5 start rc attempt qemu_pid until
  shift 5
  guest_logs=${guest_logs:-$(mktemp -d)}
  start=$(date +%s)
  for attempt in 1 2; do
    : >"$guest_logs/$name.console"
    : >"$guest_logs/$name.results"
    # tsc=reliable: the emulator's time stamp counter is one clock for every virtual processor. The
    # kernel would otherwise judge it unstable under load and change clocks, which stops every
    # processor at once, and the emulator now and then leaves one of them asleep: the boot hangs.
    timeout -k 10 "$guest_timeout" qemu-system-x86_64 -machine pc,accel=tcg -cpu "$guest_cpu" \
      -smp "$cpus" -m "$mem" -nodefaults -display none -no-reboot \
      -kernel "$guest_vmlinuz" -initrd "$initrd" \
      -append "console=ttyS0 quiet panic=-1 tsc=reliable $args" \
      -serial "file:$guest_logs/$name.console" -serial "file:$guest_logs/$name.results" \
      "$@" </dev/null >"$guest_logs/$name.qemu" 2>&1 &
    qemu_pid=$!
    # The init's first line comes within seconds of the start; a kernel that has not got there in
    # guest_start_timeout seconds hangs, and the machine is started once more.
    until=$(( $(date +%s) + guest_start_timeout ))
    until grep -q '^boot ' "$guest_logs/$name.results" || ! kill -0 "$qemu_pid" 2>/dev/null ||
          [ "$(date +%s)" -ge "$until" ]; do
      sleep 1
    done
    if ! grep -q '^boot ' "$guest_logs/$name.results" && kill -0 "$qemu_pid" 2>/dev/null; then
      kill "$qemu_pid" 2>/dev/null
      wait "$qemu_pid" 2>/dev/null
      guest_say "boot $name: the kernel did not start its init within ${guest_start_timeout} s" \
        "(attempt $attempt); its console ends with: $(tail -n 3 "$guest_logs/$name.console" | tr '\n' ' ' | cut -c1-300)"
      rc=124
      continue
    fi
    wait "$qemu_pid"
    rc=$?
    break
  done
  sed -i 's/\r$//' "$guest_logs/$name.console" "$guest_logs/$name.results"
  echo "boot $name: qemu exit $rc, $(( $(date +%s) - start )) s, $cpus CPUs (the kernel started" \
    "its init after $(sed -n 's/^init-start: //p' "$guest_logs/$name.results") s, which ended" \
    "after $(sed -n 's/^init-end: //p' "$guest_logs/$name.results") s)"
  if ! grep -q '^boot ' "$guest_logs/$name.results"; then
    guest_say "qemu-system-x86_64 did not start the guest (exit $rc): $(tr '\n' ' ' <"$guest_logs/$name.qemu" | cut -c1-400)"
    return 1
  elif [ "$rc" = 124 ] || [ "$rc" = 137 ]; then
    guest_say "boot $name did not end within ${guest_timeout} s; its console ends with:"
    tail -n 20 "$guest_logs/$name.console" | sed 's/^/    /' >&2
    return 1
  elif ! grep -q '^boot done$' "$guest_logs/$name.results"; then
    guest_say "boot $name ended before its init finished; its console ends with:"
    tail -n 20 "$guest_logs/$name.console" | sed 's/^/    /' >&2
    return 1
  fi
}
