#!/usr/bin/env bash
# Both programs' start-up beside the bare window's, in one run, pinned to one processor (the
# first this process may use; SKYFON_BENCH_CPU names another), as one table.
# Usage: bench/startup/startup-table.sh <folder of startup_bench_2005/2006> [benchmark options]
set -euo pipefail
dir=${1:?usage: startup-table.sh <folder of the start-up benchmarks> [benchmark options]}
shift
cpu=${SKYFON_BENCH_CPU:-$(taskset -cp $$ | sed 's/.*: //; s/[-,].*//')}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for gen in 2005 2006; do
  taskset -c "$cpu" "$dir/startup_bench_$gen" --benchmark_format=json "$@" >"$out/$gen.json" ||
    { echo "startup_bench_$gen failed" >&2; exit 1; }
done
python3 - "$out" "$cpu" <<'PY'
import json, sys
out, cpu = sys.argv[1], sys.argv[2]
runs = {}
for gen in ("2005", "2006"):
    data = json.load(open(f"{out}/{gen}.json"))
    rows = [b for b in data["benchmarks"] if b.get("run_type") == "iteration"]
    for b in rows:
        if b.get("error_occurred"):
            sys.exit(f"startup_bench_{gen}: {b.get('error_message')}")
    runs[gen] = rows
def span(gen, key, fmt):
    values = sorted(b[key] for b in runs[gen])
    lo, hi = fmt.format(values[0]), fmt.format(values[-1])
    return lo if lo == hi else f"{lo} to {hi}"
print(f"Start-up, pinned to processor {cpu}; medians of each run's iterations "
      f"({len(runs['2005'])} run(s) per build)")
print(f"| | bare window (2005 run) | 2005 build | bare window (2006 run) | 2006 build |")
print("|---|---|---|---|---|")
print(f"| start to first activation, beyond the busy waits (ms) | {span('2005', 'bare_ms', '{:.0f}')} "
      f"| {span('2005', 'overhead_ms', '{:.0f}')} | {span('2006', 'bare_ms', '{:.0f}')} "
      f"| {span('2006', 'overhead_ms', '{:.0f}')} |")
print(f"| peak resident memory (MB) | {span('2005', 'bare_peak_rss_MB', '{:.1f}')} "
      f"| {span('2005', 'peak_rss_MB', '{:.1f}')} | {span('2006', 'bare_peak_rss_MB', '{:.1f}')} "
      f"| {span('2006', 'peak_rss_MB', '{:.1f}')} |")
print(f"| **time ratio to the bare window** (goal <= 1.2) | | **{span('2005', 'time_ratio', '{:.2f}')}** "
      f"| | **{span('2006', 'time_ratio', '{:.2f}')}** |")
print(f"| **memory ratio to the bare window** (goal <= 1.2) | | **{span('2005', 'rss_ratio', '{:.2f}')}** "
      f"| | **{span('2006', 'rss_ratio', '{:.2f}')}** |")
print(f"| busy waits spun (ms) | | {span('2005', 'busy_ms', '{:.0f}')} | | {span('2006', 'busy_ms', '{:.0f}')} |")
PY
