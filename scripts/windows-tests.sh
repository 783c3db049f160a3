#!/usr/bin/env bash
# The Windows build's test programs under Wine, each started once with all its cases (a Wine start
# costs seconds in the virtual machine; one per case would cost the stage most of its time), with
# a result per case from GoogleTest's XML report, named as ctest names them.
#
# Usage: scripts/windows-tests.sh run <build folder> <results folder>
#          starts every program that <build folder>/windows-test-programs.txt lists (made by the
#          build, see skyfon_windows_test_program) under Wine in the current WINEPREFIX, JOBS
#          programs side by side (default nproc); programs that share a lock take turns. Leaves
#          per program, numbered by its line: N.xml (GoogleTest's report), N.log (its output),
#          N.status (its exit status).
#        scripts/windows-tests.sh report <build folder> <results folder>
#          prints a line per case ("Passed", "Failed" with GoogleTest's messages, "Skipped"), a
#          program that ended badly or left no report with the end of its output, and ends with
#          "windows: N passed, N failed" (a skipped case counts as passed, as in ctest); exits 1
#          when anything failed.
# Environment: SKYFON_WINE (the Wine loader, default: wine), JOBS.
set -uo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
[ $# = 3 ] || { echo "usage: scripts/windows-tests.sh run|report <build folder> <results folder>" >&2; exit 2; }
mode=$1
build=$(realpath -m "$2")
results=$(realpath -m "$3")
list=$build/windows-test-programs.txt
[ -s "$list" ] || { echo "windows-tests: no $list (configure and build the Windows tests first)" >&2; exit 2; }

# A path of this machine as the Windows programs see it (Wine's drive Z: is the root).
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# run_one N PREFIX LOCK FILTER ENV PROGRAM
run_one() {
  local n=$1 filter=$4 env=$5 program=$6 args vars=()
  args=("--gtest_output=xml:$(windows_path "$results/$n.xml")")
  [ "$filter" = - ] || args+=("--gtest_filter=$filter")
  [ "$env" = - ] || IFS=';' read -r -a vars <<<"$env"
  (cd "$(dirname "$program")" &&
     env ${vars[@]+"${vars[@]}"} timeout -k 10 1800 "$src/cmake/toolchains/wine-run.sh" \
       "${SKYFON_WINE:-wine}" "$program" "${args[@]}") >"$results/$n.log" 2>&1
  echo "$?" >"$results/$n.status"
  echo "windows-tests: $2 ($(basename "$program")) exit $(cat "$results/$n.status")"
}

if [ "$mode" = run ]; then
  mkdir -p "$results" && rm -f "$results"/*.xml "$results"/*.log "$results"/*.status
  declare -A lines=() groups=()
  order=()
  n=0
  while IFS= read -r line; do
    n=$((n + 1))
    lines[$n]=$line
    lock=$(cut -f 2 <<<"$line")
    if [ "$lock" = - ]; then
      order+=("$n")
    else
      [ -n "${groups[$lock]:-}" ] || order=("lock:$lock" "${order[@]}")   # the longest first
      groups[$lock]+=" $n"
    fi
  done <"$list"
  max=${JOBS:-$(nproc)}
  for job in "${order[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$max" ]; do wait -n; done
    if [ "${job#lock:}" != "$job" ]; then set -- ${groups[${job#lock:}]}; else set -- "$job"; fi
    (for i in "$@"; do IFS=$'\t' read -r -a f <<<"${lines[$i]}"; run_one "$i" "${f[@]}"; done) &
  done
  wait
  exit 0
fi

[ "$mode" = report ] || { echo "windows-tests: unknown mode $mode" >&2; exit 2; }
python3 - "$list" "$results" <<'EOF'
import os, sys, xml.etree.ElementTree as ET
listing, results = sys.argv[1], sys.argv[2]
passed = failed = skipped = 0
def tail(n):
    try:
        text = open(os.path.join(results, f'{n}.log'), errors='replace').read().splitlines()
    except OSError:
        text = []
    return '\n'.join('    ' + l for l in text[-25:]) or '    (no output)'
for n, line in enumerate(open(listing).read().splitlines(), 1):
    prefix, _lock, _filter, _env, program = line.split('\t')
    name = os.path.basename(program)
    try:
        status = int(open(os.path.join(results, f'{n}.status')).read().strip())
    except (OSError, ValueError):
        status = None
    cases = []
    try:
        cases = ET.parse(os.path.join(results, f'{n}.xml')).getroot().iter('testcase')
        cases = list(cases)
    except (OSError, ET.ParseError):
        cases = None
    if status is None or cases is None or not cases:
        why = ('was not started' if status is None else
               f'left no report (exit {status})' if cases is None else f'ran no test (exit {status})')
        print(f'Failed   {prefix}: {name} {why}\n{tail(n)}')
        failed += 1
        continue
    bad_cases = 0
    for case in cases:
        test = f'{prefix}.{case.get("classname")}.{case.get("name")}'
        failures = case.findall('failure')
        if failures:
            failed += 1
            bad_cases += 1
            print(f'Failed   {test}')
            for f in failures:
                print('\n'.join('    ' + l for l in (f.get('message') or '').splitlines()))
        elif case.get('result') == 'skipped' or case.get('status') == 'notrun':
            skipped += 1
            passed += 1
            print(f'Skipped  {test}')
        else:
            passed += 1
            print(f'Passed   {test}  {case.get("time", "?")} s')
    # A program whose cases all passed must also have ended well (a crash at its end, a leak
    # report): that is one failure more, as ctest would have seen it in the last case.
    if status != 0 and not bad_cases:
        print(f'Failed   {prefix}: {name} exit {status} after its cases passed\n{tail(n)}')
        failed += 1
print(f'windows-tests: {passed + failed} results, {skipped} of the passed skipped')
print(f'windows: {passed} passed, {failed} failed')
sys.exit(1 if failed else 0)
EOF
