#!/usr/bin/env bash
# scripts/windows-tests.sh as the Windows stage uses it in the QEMU machine: `run` starts each
# listed program once with its filter, environment and an XML report path that Wine's programs can
# open, and `report` judges every case from the reports, so that a crash, a program that left no
# report or ended badly after its cases, and a program never started all count as failures.
# A stand-in for Wine plays the test programs: it writes the report that the program's name asks
# for.
set -uo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
script=$src/scripts/windows-tests.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
check() {  # check <what> <command...>
  local what=$1; shift
  if "$@"; then echo "ok    $what"; else echo "FAIL  $what"; failed=1; fi
}

# The stand-in: wine <program> --gtest_output=xml:Z:\path [--gtest_filter=F]. It notes what it was
# given, then behaves as the program's name says.
cat >"$work/wine" <<'EOF'
#!/usr/bin/env bash
program=$1; shift
xml=
for a in "$@"; do
  case $a in --gtest_output=xml:Z:*) xml=${a#--gtest_output=xml:Z:}; xml=${xml//\\//} ;; esac
done
echo "$(basename "$program") args=$* cwd=$PWD env=${SKYFON_PROBE:-}" >>"$(dirname "$program")/calls"
case $(basename "$program") in
  pass.exe) cases='<testcase name="A" classname="S" status="run" result="completed" time="0.1"/>
                   <testcase name="B" classname="S" status="run" result="skipped" time="0"/>'; rc=0 ;;
  fail.exe) cases='<testcase name="Good" classname="T" status="run" result="completed" time="0"/>
                   <testcase name="Bad" classname="T" status="run" result="completed" time="0">
                   <failure message="expected 1, got 2"/></testcase>'; rc=1 ;;
  crash.exe) exit 5 ;;   # an access violation under Wine: no report
  late.exe) cases='<testcase name="Only" classname="U" status="run" result="completed" time="0"/>'; rc=3 ;;
esac
printf '<?xml version="1.0"?>\n<testsuites><testsuite name="x">%s</testsuite></testsuites>\n' "$cases" >"$xml"
exit "$rc"
EOF
chmod +x "$work/wine"
build=$work/build
mkdir -p "$build/a" "$build/b b"
for p in pass fail crash late never; do : >"$build/a/$p.exe"; done
: >"$build/b b/pass.exe"
printf '%s\t%s\t%s\t%s\t%s\n' \
  2005 - - - "$build/a/pass.exe" \
  2006 lock 'T.*' - "$build/a/fail.exe" \
  2006 lock - SKYFON_PROBE=1 "$build/a/crash.exe" \
  blank - - 'SKYFON_PROBE=a b;OTHER=2' "$build/b b/pass.exe" \
  late - - - "$build/a/late.exe" >"$build/windows-test-programs.txt"

SKYFON_WINE=$work/wine JOBS=2 bash "$script" run "$build" "$work/results" >"$work/run.out" 2>&1
# The last program is listed afterwards: never started.
printf '%s\t%s\t%s\t%s\t%s\n' never - - - "$build/a/never.exe" >>"$build/windows-test-programs.txt"
bash "$script" report "$build" "$work/results" >"$work/report" 2>&1
status=$?

calls=$(cat "$build/a/calls" "$build/b b/calls" 2>/dev/null)
check "every listed program was started once" test "$(wc -l <<<"$calls")" = 5
check "the filter reaches the program" grep -q '^fail.exe .*--gtest_filter=T\.\*' <<<"$calls"
check "the environment reaches the program, a value with a blank whole" \
  grep -q '^pass.exe .*cwd=.*/b b env=a b$' <<<"$calls"
check "each program runs in its own folder" grep -q "^crash.exe .*cwd=$build/a env=1\$" <<<"$calls"
check "a crash's exit status is kept" test "$(cat "$work/results/3.status")" = 5
check "report: passed and skipped cases under their ctest names" \
  grep -qx 'Skipped  2005.S.B' "$work/report"
check "report: a failed case with GoogleTest's message" \
  grep -qA1 '^Failed   2006.T.Bad$' "$work/report"
check "report: the failure message is shown" grep -q '    expected 1, got 2' "$work/report"
check "report: a program that left no report fails" grep -q '^Failed   2006: crash.exe left no report (exit 5)' "$work/report"
check "report: a program that ended badly after its cases passed fails" \
  grep -q '^Failed   late: late.exe exit 3 after its cases passed' "$work/report"
check "report: a program never started fails" grep -q '^Failed   never: never.exe was not started' "$work/report"
check "report: the closing line counts every case and failure" \
  grep -qx 'windows: 6 passed, 4 failed' "$work/report"
check "report: exit status 1" test "$status" = 1
if [ "$failed" != 0 ]; then
  echo "--- run"; cat "$work/run.out"; echo "--- calls"; echo "$calls"; echo "--- report"; cat "$work/report"
fi
exit "$failed"
