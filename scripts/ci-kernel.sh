#!/usr/bin/env bash
# Kernel stage: the sysfs backend against Debian 12's real kernel, in a virtual machine (QEMU,
# TCG: no KVM needed). The machine boots Debian's kernel image with a small initramfs: busybox,
# systemd-udevd and udevadm from Debian's udev, the 8139cp driver, and the guest program
# (tests/kernel/, both builds, static). An emulated RTL8139 network chip stands in for the card
# (its registers 2 and 3 read back what is written), and ivshmem functions give ranges above
# 4 GiB. The guest's init (tests/kernel/guest_init.sh) writes what it found to a second serial
# port; this script judges each case from those lines:
#
#   group-decoding     a function the firmware left decoding, never enabled by Linux, range files
#                      given to the group by hand: a group member opens it, the bytes arrive,
#                      `enable` is left alone
#   group-not-enabled  the same function not decoding (command register cleared): the list and
#                      the open say it "is not enabled", nothing arrives
#   root               root lists and opens that function, the bytes arrive
#   group-udev         systemd-udevd applies the project's rule (udev/60-skyfon-pci.rules, its
#                      match rewritten to the chip) to a function never enabled and not decoding:
#                      a group member opens it and the bytes arrive
#   group-udev-scope   after the rule, `config` and `enable` are not writable for the group
#   hotplug-udev       the function removed and found again while udevd runs: the rule gives the
#                      new function's range files to the group
#   above-4gib         ivshmem with its shared memory above 4 GiB: that range is listed as not
#                      usable and never offered; the open goes to the register range below 4 GiB
#   above-4gib-only    a function whose only range lies above 4 GiB: may not be opened, the open
#                      fails with a clear text
#   driver-bound       8139cp bound to the chip: refused, with the driver's name, nothing written
#   lockdown           (second boot, lockdown=integrity) refused as locked down, nothing arrives
#   program-list       the real program files (build/ui/main/Skyfon_RDS_<profile>, Qt, dynamically
#                      linked; their libraries and Qt's offscreen platform plugin copied from this
#                      machine into a second archive of the initramfs) as the group member after
#                      the rule: --list-cards ends with 0 and "may open: yes"
#   program-activation the same program's window (offscreen, empty settings) as the group member:
#                      its first activation, then SIGTERM; the trace of what reached the chip's
#                      I/O registers and the settings it left equal, line for line, those of the
#                      same program on the simulated card (SKYFON_DRIVER=sim SKYFON_SIM_CARD=io),
#                      run here beforehand; registers 2 and 3 read back the trace's last
#                      direction and data bytes
#
# Downloads (the kernel image that linux-image-amd64 depends on, busybox-static, udev and what of
# its libraries the host lacks) are unpacked once per version into
# ${XDG_CACHE_HOME:-~/.cache}/skyfon/kernel/. Prints "kernel: PASS <case>" or
# "kernel: FAIL <case>: <why>" with the guest's lines for each case and ends with the line
# "kernel: N passed, N failed"; exits non-zero when a case failed or something cannot run.
#
# The guest program and both program files are built in the build folder when missing or out of
# date (the native stage has usually built them).
#
# Usage: scripts/ci-kernel.sh [build folder]      (default: build-ci, the ci preset's folder)
# Environment: JOBS (parallel build jobs, default nproc),
#              SKYFON_KERNEL_BOOT_TIMEOUT (seconds one boot may take at most, default 600),
#              SKYFON_KERNEL_SKIP_INSTALL=1 (do not touch packages).
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
src=$PWD
build=$(realpath -m "${1:-$src/build-ci}")
jobs=${JOBS:-$(nproc)}
cache=${XDG_CACHE_HOME:-$HOME/.cache}/skyfon/kernel
boot_timeout=${SKYFON_KERNEL_BOOT_TIMEOUT:-600}
profiles=(2005 2006)

fail() {  # one line saying what cannot run, then the closing line
  echo "ci-kernel: $*" >&2
  echo "kernel: 0 passed, 1 failed"
  exit 1
}

stage_start=$(date +%s)
stage() { echo "== [kernel +$(( $(date +%s) - stage_start ))s] $*"; }

tmp=$(mktemp -d)
fa_pid=   # the program of a first activation (tests/kernel/first_activation.sh) while it runs
trap '[ -z "$fa_pid" ] || kill -KILL "$fa_pid" 2>/dev/null; rm -rf "$tmp"' EXIT

stage "packages"
if [ "${SKYFON_KERNEL_SKIP_INSTALL:-0}" != 1 ]; then
  bash "$src/scripts/install-deps.sh" kernel >/dev/null || fail "installing the kernel-stage packages failed"
fi
for tool in qemu-system-x86_64 cpio gzip dpkg-deb apt-get apt-cache ldd timeout cmake ninja; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done

# ---- Downloads, unpacked once per package version (scripts/guest.sh).
guest_cache=$cache
guest_timeout=$boot_timeout
guest_who=ci-kernel
# shellcheck source=scripts/guest.sh
. "$src/scripts/guest.sh"

stage "downloads"
guest_kernel || fail "fetching Debian's kernel failed"
busybox_ver=$(guest_candidate busybox-static)
udev_ver=$(guest_candidate udev)
if [ -z "$busybox_ver" ] || [ -z "$udev_ver" ]; then
  fail "apt knows no version of busybox-static or udev"
fi
echo "kernel package $guest_kernel_version, busybox-static $busybox_ver, udev $udev_ver"
udevroot=$(guest_fetch udev "$udev_ver") || fail "fetching udev failed"

# The libraries of udevadm (systemd-udevd is the same program): from the host where the package
# is installed at a version udev accepts, else from the package apt offers, downloaded.
libdirs=()
deps=$(apt-cache show "udev=$udev_ver" | sed -n 's/^Depends: //p' | head -n 1 | tr ',' '\n')
while read -r dep op ver; do
  case $dep in lib*) ;; *) continue ;; esac
  op=${op#(}
  ver=${ver%)}
  have=$(dpkg-query -W -f='${Status} ${Version}' "$dep" 2>/dev/null)
  if [ "${have% *}" = "install ok installed" ] &&
     { [ -z "$op" ] || dpkg --compare-versions "${have##* }" "$op" "$ver"; }; then
    continue
  fi
  want=$(guest_candidate "$dep")
  [ -n "$want" ] || fail "apt knows no version of $dep, which udev needs"
  droot=$(guest_fetch "$dep" "$want") || fail "fetching $dep failed"
  while IFS= read -r d; do libdirs+=("$d"); done < <(find "$droot" -name '*.so*' -printf '%h\n' | sort -u)
done <<<"$deps"
udevadm=$udevroot/bin/udevadm
[ -x "$udevadm" ] || fail "udev $udev_ver has no bin/udevadm"
libpath=$(IFS=:; echo "${libdirs[*]}")
ldd_out=$(LD_LIBRARY_PATH=$libpath ldd "$udevadm") || fail "ldd $udevadm failed"
if grep -q 'not found' <<<"$ldd_out"; then
  fail "libraries of udevadm not found: $(grep 'not found' <<<"$ldd_out" | tr -s ' \t\n' ' ')"
fi

stage "build"
cmake --preset ci -G Ninja -B "$build" >"$tmp/configure.log" 2>&1 ||
  fail "configuring $build failed: $(tail -n 5 "$tmp/configure.log")"
targets=()
for p in "${profiles[@]}"; do targets+=("skyfon_kernel_guest_$p" "Skyfon_RDS_$p"); done
cmake --build "$build" -j "$jobs" --target "${targets[@]}" || fail "building the guest program or the programs failed"

# ---- The programs' first activation on the simulated card, the reference of program-activation.
# The same helpers run them in the guest: x-session.sh knows the activation's last frame.
stage "simulated card"
# shellcheck source=/dev/null  # scripts/x-session.sh: first_activation_done, alive
. "$src/scripts/x-session.sh"
# shellcheck source=/dev/null  # tests/kernel/first_activation.sh: first_activation
. "$src/tests/kernel/first_activation.sh"
for p in "${profiles[@]}"; do
  home=$tmp/sim-$p
  mkdir -p "$home/config" "$home/run" && chmod 700 "$home/config" "$home/run"
  first_activation "$home/trace" "$home/log" 60 \
    env -i PATH=/usr/bin:/bin HOME="$home" QT_QPA_PLATFORM=offscreen SKYFON_DRIVER=sim \
    SKYFON_SIM_CARD=io SKYFON_SIM_TRACE="$home/trace" XDG_CONFIG_HOME="$home/config" \
    XDG_RUNTIME_DIR="$home/run" "$build/ui/main/Skyfon_RDS_$p" >"$home/result"
  echo "$p on the simulated card: $(tr '\n' ' ' <"$home/result")($(wc -l <"$home/trace" 2>/dev/null || echo no) trace lines)"
  if ! grep -qx 'reached: yes.*' "$home/result" || ! grep -qx 'exit: 0' "$home/result"; then
    fail "Skyfon_RDS_$p did not run its first activation on the simulated card: $(tr '\n' ' ' <"$home/result")$(head -c 600 "$home/log")"
  fi
done

stage "initramfs"
ird=$tmp/initramfs
mkdir -p "$ird"/{bin,etc/udev/rules.d,lib/modules,lib/systemd,dev,proc,sys,run,tmp}
guest_busybox_into "$ird" || fail "no busybox for the initramfs"
cp "$udevadm" "$ird/bin/udevadm"
ln -s /bin/udevadm "$ird/lib/systemd/systemd-udevd"
# Every library at the path the loader looks for it; those of downloaded packages in the
# loader's own folder.
while read -r lib; do
  case $lib in
    /lib/*|/lib64/*|/usr/lib/*) dest=$ird$lib ;;
    *) dest=$ird/lib/x86_64-linux-gnu/$(basename "$lib") ;;
  esac
  mkdir -p "$(dirname "$dest")"
  cp -L "$lib" "$dest" || fail "copying $lib failed"
done < <(LD_LIBRARY_PATH=$libpath ldd "$udevadm" |
         sed -n -e 's/^.*=> \(\/[^ ]*\) (0x[0-9a-f]*)$/\1/p' -e 's/^[[:space:]]*\(\/[^ ]*\) (0x[0-9a-f]*)$/\1/p')
guest_modules_into "$ird/lib/modules" mii 8139cp || fail "the kernel's modules mii and 8139cp are missing"
for p in "${profiles[@]}"; do
  cp "$build/tests/kernel/skyfon_kernel_guest_$p" "$ird/bin/" || fail "no guest program $p"
done
cp "$src/tests/kernel/guest_init.sh" "$ird/init"
chmod 755 "$ird/init"
printf '%s\n' 'root:x:0:0:root:/root:/bin/sh' 'user:x:1000:1000:user:/tmp:/bin/sh' >"$ird/etc/passwd"
printf '%s\n' 'root:x:0:' 'user:x:1000:' 'skyfon:x:900:user' >"$ird/etc/group"
# The project's rule as it is in the tree, its vendor and device match rewritten to the chip.
rule=$src/udev/60-skyfon-pci.rules
sed -E -e 's/ATTR\{vendor\}=="0x[eE]159"/ATTR{vendor}=="0x10ec"/' \
       -e 's/ATTR\{device\}=="0x0001"/ATTR{device}=="0x8139"/' "$rule" >"$ird/etc/udev/rules.d/60-skyfon-pci.rules"
if ! grep -q 'ATTR{vendor}=="0x10ec"' "$ird/etc/udev/rules.d/60-skyfon-pci.rules" ||
   ! grep -q 'ATTR{device}=="0x8139"' "$ird/etc/udev/rules.d/60-skyfon-pci.rules" ||
   grep -qiE 'ATTR\{(vendor|device)\}=="0x(e159|0001)"' "$ird/etc/udev/rules.d/60-skyfon-pci.rules"; then
  fail "the vendor and device match of $rule could not be rewritten to the chip"
fi
# A rule of the stage's own, ordered before the project's: what the function's files look like
# when the rules' commands run.
cat >"$ird/etc/udev/rules.d/59-skyfon-stage-log.rules" <<'EOF'
ACTION=="add", SUBSYSTEM=="pci", ATTR{vendor}=="0x10ec", ATTR{device}=="0x8139", \
  RUN+="/bin/sh -c 'cd %S%p && for f in resource0 resource1 config enable; do if [ -e $$f ]; then echo $$f present; else echo $$f missing; fi; done >>/run/skyfon-rule.log 2>&1'"
EOF
guest_pack "$ird" "$tmp/initramfs.gz" || fail "packing the initramfs failed"
echo "initramfs: $(( $(stat -c %s "$tmp/initramfs.gz") / 1024 )) KiB"

# The second archive, for the main boot: both program files with every library ldd lists for
# them and for Qt's offscreen platform plugin, at the paths the loader and Qt look in, and the
# first-activation helpers (about 80 MB). It stays uncompressed: gzip -1 would make it 35 MB but
# cost the host seconds to pack and the kernel about two seconds more under TCG to unpack.
prd=$tmp/programs
offscreen=$(find /usr/lib/x86_64-linux-gnu/qt6/plugins/platforms -name libqoffscreen.so 2>/dev/null | head -n 1)
[ -n "$offscreen" ] || fail "Qt's offscreen platform plugin (libqoffscreen.so, libqt6gui6) is not installed"
mkdir -p "$prd/usr/bin" "$prd/lib/skyfon" "$prd$(dirname "$offscreen")"
cp "$offscreen" "$prd$offscreen"
objects=("$offscreen")
for p in "${profiles[@]}"; do
  cp "$build/ui/main/Skyfon_RDS_$p" "$prd/usr/bin/" || fail "no program file Skyfon_RDS_$p"
  objects+=("$build/ui/main/Skyfon_RDS_$p")
done
for o in "${objects[@]}"; do
  out=$(ldd "$o") || fail "ldd $o failed"
  ! grep -q 'not found' <<<"$out" || fail "libraries of $o not found: $(grep 'not found' <<<"$out" | tr -s ' \t\n' ' ')"
  sed -n -e 's/^.*=> \(\/[^ ]*\) (0x[0-9a-f]*)$/\1/p' -e 's/^[[:space:]]*\(\/[^ ]*\) (0x[0-9a-f]*)$/\1/p' <<<"$out"
done | sort -u | while read -r lib; do
  [ -e "$ird$lib" ] || [ -e "$prd$lib" ] && continue   # in the first archive (udevadm's) already
  mkdir -p "$prd$(dirname "$lib")" && cp -L "$lib" "$prd$lib" || { echo "copying $lib failed" >&2; exit 1; }
done || fail "copying the programs' libraries failed"
cp "$src/scripts/x-session.sh" "$src/tests/kernel/first_activation.sh" "$prd/lib/skyfon/"
(cd "$prd" && find . | cpio -o -H newc -R 0:0 --quiet >"$tmp/programs.cpio") ||
  fail "packing the programs' archive failed"
# The uncompressed archive first: after the compressed one, the kernel (6.1) rejects it with
# "invalid magic at start of compressed archive".
cat "$tmp/programs.cpio" "$tmp/initramfs.gz" >"$tmp/initramfs-programs"
echo "programs' archive: $(( $(stat -c %s "$tmp/programs.cpio") / 1024 )) KiB, $(find "$prd" -type f | wc -l) files"

# ---- The boots.
# boot NAME INITRAMFS MEMORY-MIB KERNEL-ARGS QEMU-ARGS...: console to $tmp/NAME.console, result
# lines to $tmp/NAME.results; ends when the guest powers off, or at the hard timeout. A guest that
# did not start at all ends the stage; one that ended early leaves its cases without lines.
guest_logs=$tmp
boot() {
  local name=$1 initrd=$2 mem=$3 args=$4
  shift 4
  guest_boot "$name" "$initrd" "$mem" 1 "$args" \
    -netdev user,id=n0,restrict=on -device rtl8139,netdev=n0,romfile=,mac=52:54:a5:5a:00:01 "$@" && return 0
  grep -q '^boot ' "$tmp/$name.results" || { echo "kernel: 0 passed, 1 failed"; exit 1; }
}

stage "boot main"
# Two ivshmem functions with 64-bit ranges: a 2 GiB shared memory does not fit below 4 GiB, so the
# firmware places every 64-bit range above 4 GiB; the virtio function has no other range.
# The programs' archive stays in memory next to its unpacked files until the init runs.
boot main "$tmp/initramfs-programs" 1024 "skyfon_boot=main" \
  -object memory-backend-ram,id=big,size=2G,share=on -device ivshmem-plain,memdev=big \
  -device virtio-rng-pci,disable-legacy=on,vectors=0
stage "boot lockdown"
boot lockdown "$tmp/initramfs.gz" 512 "skyfon_boot=lockdown lockdown=integrity"

# The consoles and result lines stay in the build folder for a look after the run.
logs=$build/kernel-stage
mkdir -p "$logs" && cp "$tmp"/*.console "$tmp"/*.results "$tmp"/*.qemu "$logs/" &&
  echo "consoles and result lines: $logs"

# ---- Judging.
passed=0
failed=0
results=$(cat "$tmp/main.results" "$tmp/lockdown.results")

# The lines of a case (and profile): "facts CASE [PROFILE]".
facts() { grep -E "^$1 ${2:+$2 }" <<<"$results" | sed -E "s/^$1 ${2:+$2 }//"; }
fact() { facts "$@" | head -n 1; }

why=()
check() {  # check TEXT CONDITION...: records TEXT as a reason when the condition fails
  local text=$1
  shift
  "$@" || why+=("$text")
}
has() { grep -qF -- "$2" <<<"$1"; }
lacks() { ! grep -qF -- "$2" <<<"$1"; }
equal() { [ "$1" = "$2" ]; }

# The bytes the program wrote to the chip's registers 2 and 3 (last write to each), "xx yy".
written() {
  local out=$1 r2 r3
  r2=$(sed -nE 's/^write: resource0\+2 = 0x([0-9a-f]{2}) -> 1$/\1/p' <<<"$out" | tail -n 1)
  r3=$(sed -nE 's/^write: resource0\+3 = 0x([0-9a-f]{2}) -> 1$/\1/p' <<<"$out" | tail -n 1)
  [ -n "$r2" ] && [ -n "$r3" ] && echo "$r2 $r3"
}

report() {  # report CASE LINES: PASS or FAIL with the reasons and the case's lines
  local c=$1 lines=$2
  if [ ${#why[@]} -eq 0 ]; then
    echo "kernel: PASS $c"
    passed=$((passed + 1))
  else
    local IFS=';'
    echo "kernel: FAIL $c: ${why[*]}"
    while IFS= read -r line; do echo "    $line"; done <<<"$lines"
    failed=$((failed + 1))
  fi
  why=()
}

# expect_list CASE PROFILE CODE [TEXT]: the program ran to its end; --list ended with CODE and
# said "may open: yes" (0) or "may open: no" with TEXT in that line (1).
expect_list() {
  local c=$1 p=$2 code=$3 text=${4:-} out
  out=$(facts "$c" "$p")
  check "$p: the program did not run to its end (exit $(sed -n 's/^exit: //p' <<<"$out"))" \
    equal "$(sed -n 's/^exit: //p' <<<"$out")" 0
  check "$p: --list exit code $(sed -n 's/^list-exit: //p' <<<"$out") (expected $code)" \
    equal "$(sed -n 's/^list-exit: //p' <<<"$out")" "$code"
  if [ "$code" = 0 ]; then
    check "$p: --list does not say 'may open: yes'" has "$out" "list|   may open: yes"
  else
    check "$p: --list does not say 'may open: no'" has "$out" "list|   may open: no"
    [ -z "$text" ] || check "$p: --list does not say '$text'" has "$(grep -F 'may open: no' <<<"$out")" "$text"
  fi
}
# expect_open CASE PROFILE ok|TEXT: the open succeeded, or failed with TEXT in its failure.
expect_open() {
  local c=$1 p=$2 want=$3 out line
  out=$(facts "$c" "$p")
  line=$(sed -n 's/^open: //p' <<<"$out")
  if [ "$want" = ok ]; then
    check "$p: open: ${line:-no answer}" equal "$line" ok
  else
    check "$p: the open did not fail" has "$line" "failed: "
    [ -z "$want" ] || check "$p: the open's failure does not say '$want'" has "$line" "$want"
  fi
}
# The bytes the program wrote arrived in the chip (direction 0x2f at 2).
expect_arrived() {
  local c=$1 p=$2 out w after
  out=$(facts "$c" "$p")
  w=$(written "$out")
  after=$(sed -n 's/^regs-after: //p' <<<"$out")
  check "$p: no successful writes to registers 2 and 3 shown" test -n "$w"
  [ -z "$w" ] || check "$p: registers 2 and 3 read '$after' after the open, the program wrote '$w'" equal "$after" "$w"
  check "$p: the direction register did not get 0x2f (wrote '${w:-none}')" equal "${w%% *}" 2f
}
# Nothing the program did reached registers 2 and 3.
expect_unchanged() {
  local c=$1 p=$2 out before after
  out=$(facts "$c" "$p")
  before=$(sed -n 's/^regs-before: //p' <<<"$out")
  after=$(sed -n 's/^regs-after: //p' <<<"$out")
  check "$p: registers 2 and 3 changed from '$before' to '$after'" equal "$before" "$after"
  check "$p: the program's writes reached the chip" lacks "$out" " -> 1"
}

for p in "${profiles[@]}"; do
  expect_list group-decoding "$p" 0
  expect_open group-decoding "$p" ok
  expect_arrived group-decoding "$p"
  enable=$(facts group-decoding "$p" | sed -n 's/^enable-after: //p')
  check "$p: enable was written (reads '$enable')" equal "$enable" 0
done
report group-decoding "$(facts group-decoding)"

for p in "${profiles[@]}"; do
  expect_list group-not-enabled "$p" 1 "is not enabled"
  expect_open group-not-enabled "$p" "is not enabled"
  expect_unchanged group-not-enabled "$p"
done
report group-not-enabled "$(facts group-not-enabled)"

for p in "${profiles[@]}"; do
  expect_list root "$p" 0
  expect_open root "$p" ok
  expect_arrived root "$p"
done
report root "$(facts root)"

check "udevd did not settle" lacks "$results" "group-udev udevadm-settle: timed out"
check "the rule did not run on the chip" has "$(facts group-udev)" "rule-ran: resource0"
for p in "${profiles[@]}"; do
  expect_list group-udev "$p" 0
  expect_open group-udev "$p" ok
  expect_arrived group-udev "$p"
done
report group-udev "$(facts group-udev)"

# The group gets the range files and nothing more: config and enable stay root's to write.
scope=$(facts group-udev | sed -n 's/^ls: //p')
while read -r mode _ group name; do
  case $name in
    config|enable)
      [ "${mode:5:1}" != w ] || [ "$group" = root ] || why+=("$name is writable for the group $group ($mode)") ;;
    resource[0-5])
      [ "$group" = skyfon ] && [ "${mode:4:2}" = rw ] || why+=("$name is not read/write for the group skyfon ($mode $group)") ;;
  esac
done <<<"$scope"
[ -n "$scope" ] || why+=("no file modes shown")
report group-udev-scope "$(facts group-udev | grep -E '^(ls|rule-ran): ')"

check "udevd did not settle" lacks "$results" "hotplug udevadm-settle: timed out"
check "the rule did not run on the function found again" has "$(facts hotplug)" "rule-ran: resource0"
hot=$(facts hotplug | sed -n 's/^ls: //p')
while read -r mode _ group name; do
  case $name in
    resource[0-5]) [ "$group" = skyfon ] && [ "${mode:4:2}" = rw ] ||
                     why+=("$name of the function found again is not read/write for skyfon ($mode $group)") ;;
  esac
done <<<"$hot"
[ -n "$hot" ] || why+=("no file modes shown")
report hotplug-udev "$(facts hotplug)"

# ivshmem: register range (BAR0) below 4 GiB, shared memory (BAR2) above.
above=$(facts above-4gib)
check "no ivshmem function on the bus" lacks "$above" "function: none"
check "the firmware did not place the shared memory above 4 GiB" \
  grep -qE '^resource: 0x0000000[1-9a-f][0-9a-f]{8} ' <<<"$above"
for p in "${profiles[@]}"; do
  out=$(facts above-4gib "$p")
  check "$p: resource2 not shown as beyond 32-bit addresses: not usable" \
    grep -qE '^list\|   resource2: memory .*beyond 32-bit addresses: not usable' <<<"$out"
  # The address spaces: the register range alone.
  check "$p: $(grep -c '^list|   memory ' <<<"$out") memory ranges offered (expected the register range alone)" \
    equal "$(grep -c '^list|   memory ' <<<"$out")" 1
  # The register range below 4 GiB remains: the card may be opened through it, and is.
  expect_list above-4gib "$p" 0
  expect_open above-4gib "$p" ok
done
report above-4gib "$above"

only=$(facts above-4gib-only)
check "no virtio function on the bus" lacks "$only" "function: none"
check "the firmware did not place its range above 4 GiB" \
  grep -qE '^resource: 0x0000000[1-9a-f][0-9a-f]{8} ' <<<"$only"
for p in "${profiles[@]}"; do
  out=$(facts above-4gib-only "$p")
  check "$p: no range shown as beyond 32-bit addresses: not usable" has "$out" "beyond 32-bit addresses: not usable"
  check "$p: a memory range offered" equal "$(grep -c '^list|   memory ' <<<"$out")" 0
  expect_list above-4gib-only "$p" 1
  expect_open above-4gib-only "$p" ""
  # The open says why, as the list does.
  check "$p: the open's failure does not say that the ranges lie beyond 32-bit addresses" \
    grep -qE '^open: failed: .*(32-bit|4 GiB)' <<<"$out"
done
report above-4gib-only "$only"

check "8139cp did not bind the chip" equal "$(facts driver-bound | sed -n 's/^driver: //p')" 8139cp
for p in "${profiles[@]}"; do
  expect_list driver-bound "$p" 1 "is claimed by the kernel driver '8139cp'"
  expect_open driver-bound "$p" "is claimed by the kernel driver '8139cp'"
  expect_unchanged driver-bound "$p"
done
report driver-bound "$(facts driver-bound)"

check "the kernel is not locked down: $(sed -n 's/^lockdown: //p' "$tmp/lockdown.results")" \
  grep -q '^lockdown: .*\[integrity\]' "$tmp/lockdown.results"
for p in "${profiles[@]}"; do
  expect_list lockdown "$p" 1 "locked down"
  expect_open lockdown "$p" "locked down"
  expect_unchanged lockdown "$p"
done
report lockdown "$(grep '^lockdown' "$tmp/lockdown.results")"

# The real program files as the group member, after the rule.
for p in "${profiles[@]}"; do
  out=$(facts program-list "$p")
  check "$p: the program did not run as the group member" has "$out" "as: uid=1000 euid=1000 gid=1000 egid=1000 groups=1000,900"
  check "$p: --list-cards exit code $(sed -n 's/^exit: //p' <<<"$out") (expected 0)" \
    equal "$(sed -n 's/^exit: //p' <<<"$out")" 0
  check "$p: --list-cards does not say 'may open: yes'" grep -qE '^ +may open: yes$' <<<"$out"
done
report program-list "$(facts program-list)"

for p in "${profiles[@]}"; do
  out=$(facts program-activation "$p")
  sim=$tmp/sim-$p
  check "$p: the program did not run as the group member" has "$out" "log: as: uid=1000 euid=1000 gid=1000 egid=1000 groups=1000,900"
  check "$p: the first activation did not end ($(sed -n 's/^reached: //p' <<<"$out"))" grep -q '^reached: yes' <<<"$out"
  check "$p: the program did not end well after SIGTERM ($(sed -n 's/^exit: //p' <<<"$out"))" has "$out" "exit: 0"
  trace=$(sed -n 's/^trace: //p' <<<"$out")
  if [ "$trace" != "$(cat "$sim/trace")" ]; then
    why+=("$p: the trace differs from the simulated card's (-simulated +kernel): $(diff <(cat "$sim/trace") <(echo "$trace") | grep '^[<>]' | sed 's/^</-/; s/^>/+/' | tr '\n' ' ')")
  fi
  settings=$(sed -n 's/^settings: //p' <<<"$out")
  check "$p: the settings left differ from those on the simulated card ('$(tr '\n' '|' <<<"$settings")', simulated: '$(tr '\n' '|' <"$sim/config/Velmora/Skyfon ULTRA.ini")')" \
    equal "$settings" "$(cat "$sim/config/Velmora/Skyfon ULTRA.ini")"
  # The chip's registers hold the last direction and data bytes the trace shows; the marker
  # written before the run shows that they are this run's.
  last=$(awk '$1 == "dir" { d = $2 } $1 == "data" { v = $2 } END { if (d != "" && v != "") print tolower(d) " " tolower(v) }' "$sim/trace")
  before=$(sed -n 's/^regs-before: //p' <<<"$out")
  after=$(sed -n 's/^regs-after: //p' <<<"$out")
  check "$p: the simulated card's trace shows no direction or data byte" test -n "$last"
  check "$p: registers 2 and 3 read '$after' after the run, the trace ends with '$last'" equal "$after" "$last"
  check "$p: registers 2 and 3 held '$before' before the run (not the marker)" equal "$before" "a5 5a"
done
report program-activation "$(facts program-activation)"

echo "kernel: $passed passed, $failed failed"
[ "$failed" = 0 ]
