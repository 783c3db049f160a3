#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz": clang, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs each, for both card generations, over its corpus in fuzz/corpus/<target>/ and then a
# fixed number of further inputs from a fixed seed, so that every run does the same work.
# A finding fails the script; its input is kept under <build folder>/findings/. Once the fault is
# fixed, the input goes into fuzz/corpus/<target>/ with the fix (see fuzz/README.md).
# Usage: scripts/ci-fuzz.sh [target ...]
#   SKYFON_CI_JOBS    parallel build jobs and fuzz runs (default 4)
#   SKYFON_FUZZ_SCALE multiplies the number of inputs of every target (default 1)
#   SKYFON_FUZZ_BUILD build folder (default build-fuzz, the preset's)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${SKYFON_CI_JOBS:-4}
scale=${SKYFON_FUZZ_SCALE:-1}

# Further inputs per target and generation, sized for about two minutes in all on four cores.
declare -A runs=([card_open]=250000 [aux_bus]=150000 [text]=700000 [settings_store]=60000
                [rds_text]=150000 [remote]=150000 [freq_text]=300000
                [now_playing]=150000)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(card_open aux_bus text settings_store rds_text remote freq_text
                                       now_playing)
for t in "${targets[@]}"; do
  [ -n "${runs[$t]:-}" ] || { echo "ci-fuzz: no target $t" >&2; exit 2; }
done

bdir=${SKYFON_FUZZ_BUILD:-build-fuzz}
t0=$(date +%s)
cmake --preset fuzz -G Ninja -B "$bdir" >/dev/null
cmake --build "$bdir" -j "$jobs" --target skyfon_fuzz_targets
t1=$(date +%s)
echo "ci-fuzz: build $((t1 - t0)) s"

out=$bdir/fuzz-runs
findings=$bdir/findings
rm -rf "$out"
mkdir -p "$out" "$findings"

# One run: corpus first, then the fixed number of new inputs. Prints one summary line.
run_one() {
  local name=$1 gen=$2 n=$3
  local exe="$bdir/fuzz/fuzz_${name}_${gen}" work="$out/${name}_${gen}"
  local log="$out/${name}_${gen}.log" start end
  mkdir -p "$work"
  start=$(date +%s)
  if "$exe" "$work" "fuzz/corpus/$name" -seed=1 -runs="$n" -max_len=4096 -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/${name}_${gen}-" \
      >"$log" 2>&1; then
    end=$(date +%s)
    echo "ci-fuzz: ${name}_${gen}: $(awk '/stat::number_of_executed_units/ {print $2}' "$log") inputs" \
         "in $((end - start)) s, clean"
  else
    end=$(date +%s)
    echo "ci-fuzz: ${name}_${gen}: FINDING after $((end - start)) s (log: $log)"
    grep -E -m3 'hostile driver:|bus watcher:|text conversions:|settings store:|RDS texts:|remote texts:|freq texts:|now-playing text:|ERROR:|runtime error' \
         "$log" | sed 's/^/    /'
    ls "$findings/${name}_${gen}-"* 2>/dev/null | sed 's/^/    input: /'
    return 1
  fi
}
export -f run_one
export bdir out findings

list=()
for t in "${targets[@]}"; do
  for gen in 2005 2006; do list+=("$t $gen $((runs[$t] * scale))"); done
done
status=0
printf '%s\n' "${list[@]}" | xargs -P "$jobs" -L 1 bash -c 'run_one "$@"' _ || status=$?
t2=$(date +%s)
echo "ci-fuzz: fuzzing $((t2 - t1)) s"
exit "$status"
