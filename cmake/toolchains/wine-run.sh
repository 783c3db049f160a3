#!/bin/sh
# Runs a Windows program under Wine on behalf of ctest: wine-run.sh <wine> <program> [args...]
# The program's output is gathered in files and passed on once it has ended, because the Wine
# system processes that the first program of a session starts inherit its output handles and
# would hold ctest's pipes open long after the program itself has ended.
wine=$1
shift
out=$(mktemp) || exit 125
err=$(mktemp) || { rm -f "$out"; exit 125; }
"$wine" "$@" >"$out" 2>"$err" </dev/null
rc=$?
cat "$out"
cat "$err" >&2
rm -f "$out" "$err"
exit "$rc"
