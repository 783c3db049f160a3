#!/usr/bin/env bash
# A fresh Wine prefix at $WINEPREFIX of the architecture $WINEARCH (win32 or win64), with its
# server started to stay up (wineserver -p), so that no later program pays for Wine's start.
#
# Usage: scripts/wine-prefix.sh [<loader> [<kept folder> <new folder>]]
#   <loader>       the Wine loader (default: wine)
#   <kept folder>  when it holds prefix-$WINEARCH.tar, a copy of a prefix that no program has run
#                  in, the prefix is unpacked from it (seconds, where wineboot takes minutes in the
#                  virtual machine); otherwise wineboot makes it, and a copy is left in <new folder>
#                  for the caller to keep (scripts/wine-guest.sh keeps it in the guest's root, at
#                  /var/cache/skyfon there, so that the copy goes with that root's Wine).
# Exits non-zero, with one line on standard error, when Wine cannot make or run the prefix.
set -uo pipefail
loader=${1:-wine}
pristine=${2:+$2/prefix-$WINEARCH.tar}
new=${3:-}
: "${WINEPREFIX:?}" "${WINEARCH:?}"
rm -rf "$WINEPREFIX"
if [ -n "$pristine" ] && [ -s "$pristine" ]; then
  mkdir -p "$WINEPREFIX" && tar -C "$WINEPREFIX" -xf "$pristine" ||
    { echo "wine-prefix: unpacking $pristine failed" >&2; exit 1; }
else
  log=$(mktemp)
  if ! timeout 900 "$loader" wineboot --init </dev/null >"$log" 2>&1; then
    echo "wine-prefix: Wine ($loader) cannot make a $WINEARCH prefix: $(grep -v '^$' "$log" | tail -n 1)" >&2
    exit 1
  fi
  timeout 300 wineserver -w || { echo "wine-prefix: Wine's server did not end within 300 s" >&2; exit 1; }
  if [ -n "$new" ]; then
    # Whole or not at all: the caller keeps only the finished name.
    mkdir -p "$new" && tar -C "$WINEPREFIX" -cf "$new/prefix-$WINEARCH.tar.partial" . &&
      mv "$new/prefix-$WINEARCH.tar.partial" "$new/prefix-$WINEARCH.tar" ||
      echo "wine-prefix: keeping a copy of the prefix failed" >&2
  fi
fi
wineserver -p
timeout 300 "$loader" cmd /c exit </dev/null >/dev/null 2>&1 ||
  { echo "wine-prefix: Wine ($loader) cannot run a program in the new prefix" >&2; exit 1; }
