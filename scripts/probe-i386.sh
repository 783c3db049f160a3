#!/usr/bin/env bash
# Tells whether this machine starts 32-bit x86 programs, by starting one: a 96-byte static
# 32-bit Linux program (an ELF header, one loadable segment, and exit(42) through int 0x80)
# written here byte by byte, so the probe needs no 32-bit package. Some kernels refuse such
# programs ("Exec format error"); 32-bit Wine cannot run there.
# Prints one line saying what it saw; exit 0 when the program ran, 1 when it did not.
set -uo pipefail
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
elf=$dir/probe32
{
  # ELF header: 32-bit, little-endian, executable, i386, entry 0x08048054, program headers at 52.
  printf '\177ELF\001\001\001\000\000\000\000\000\000\000\000\000'
  printf '\002\000\003\000\001\000\000\000\124\200\004\010\064\000\000\000'
  printf '\000\000\000\000\000\000\000\000\064\000\040\000\001\000\000\000\000\000\000\000'
  # One PT_LOAD segment: the whole file at 0x08048000, read and execute.
  printf '\001\000\000\000\000\000\000\000\000\200\004\010\000\200\004\010'
  printf '\140\000\000\000\140\000\000\000\005\000\000\000\000\020\000\000'
  # mov eax, 1; mov ebx, 42; int 0x80
  printf '\270\001\000\000\000\273\052\000\000\000\315\200'
} >"$elf"
chmod +x "$elf"
# Started by bash: a plain execvp would hand a program the kernel refuses to /bin/sh as a script.
out=$(timeout 10 bash -c '"$0"' "$elf" 2>&1)
rc=$?
if [ "$rc" = 42 ]; then
  echo "32-bit x86 programs run on this machine"
  exit 0
fi
reason=$(printf '%s' "$out" | sed -n 's/.*: //p' | tail -n 1)
echo "32-bit x86 programs cannot run on this machine (a 32-bit test program exited $rc${reason:+: $reason})"
exit 1
