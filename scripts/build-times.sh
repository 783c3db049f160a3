#!/usr/bin/env bash
# Where a build's time went, from each build folder's .ninja_log: one line per folder with its
# steps, the span from the first step's start to the last one's end, and the processor time of
# the compile steps, the link steps (programs and libraries) and the rest (moc, rcc, generated
# files), summed over the parallel jobs (on N processors the build takes at least that sum / N);
# then its slowest steps. scripts/test.sh prints this for the stages' folders.
# Usage: scripts/build-times.sh [-n slowest] folder ...
#   A folder built more than once keeps the newest entry of each output in its log; the span is
#   then that of the last run of each step, not one build's.
set -euo pipefail
slowest=3
if [ "${1:-}" = -n ]; then slowest=$2; shift 2; fi
for dir in "$@"; do
  log=$dir/.ninja_log
  [ -f "$log" ] || continue
  awk -v dir="$(basename "$dir")" -v slowest="$slowest" '
    /^#/ { next }
    {
      t = ($2 - $1) / 1000; n++
      if ($1 < first || n == 1) first = $1
      if ($2 > last) last = $2
      name = $4
      if (name ~ /\.(o|obj)$/) compile += t
      else if (name ~ /(\.a|\.so|\.so\.[0-9.]+|\.exe|\.com|\.dll)$/ || name !~ /[.]/ && name !~ /(timestamp|stamp)$/) link += t
      else other += t
      step[n] = t; what[n] = name
    }
    END {
      if (!n) exit
      printf "%s: %d steps in %d s; processor time: compile %d s, link %d s, other %d s\n",
             dir, n, (last - first) / 1000, compile, link, other
      for (k = 0; k < slowest && k < n; k++) {
        best = 0
        for (i = 1; i <= n; i++) if (!(i in shown) && (best == 0 || step[i] > step[best])) best = i
        shown[best] = 1
        printf "  %5.1f s  %s\n", step[best], what[best]
      }
    }' "$log"
done
