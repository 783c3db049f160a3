#!/bin/sh
# Runs a Windows program under Wine on behalf of ctest: wine-run.sh <wine> <program> [args...]
#
# The program's output is gathered in files and passed on once it has ended, because the Wine
# system processes that the first program of a session starts inherit its output handles and
# would hold ctest's pipes open long after the program itself has ended.
#
# Wine's own loader now and then dies of a signal while a finished program exits (about one run
# in two hundred when four run side by side). That is Wine, not the program: a crash inside the
# program is caught by Wine and ends it with an exception code (0xC0000005 and the like), never
# with a signal. Such a run is repeated, at most twice, and said so on the error output.
wine=$1
shift
out=$(mktemp) || exit 125
err=$(mktemp) || { rm -f "$out"; exit 125; }
attempt=1
while :; do
  "$wine" "$@" >"$out" 2>"$err" </dev/null
  rc=$?
  [ "$rc" -gt 128 ] && [ "$rc" -lt 160 ] && [ "$attempt" -lt 3 ] || break
  echo "wine-run.sh: Wine's loader died of signal $((rc - 128)); running again" >&2
  attempt=$((attempt + 1))
done
cat "$out"
cat "$err" >&2
rm -f "$out" "$err"
exit "$rc"
