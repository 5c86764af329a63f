#!/usr/bin/env bash
# Runs each libFuzzer target of the fuzz preset, starting from its committed
# seed corpus, for a fixed time, JOBS targets at a time (each fuzzer uses one
# core). Fails if any target has a finding and says where the input that
# caused it was written.
# Usage: scripts/run-fuzzers.sh [SECONDS_PER_TARGET [JOBS]]   (default 20, 1)
# Build the targets first: cmake --preset fuzz && cmake --build --preset fuzz
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
jobs=${2:-1}
bin=build/fuzz/tests/fuzz
work=build/fuzz/runs
targets=(signed_string tokenizer md5 strict_form)
mkdir -p "$work"

for target in "${targets[@]}"; do
  fuzzer="$bin/${target}_fuzzer"
  [ -x "$fuzzer" ] || { echo "run-fuzzers: $fuzzer is not built (cmake --build --preset fuzz)" >&2; exit 1; }
done

# Runs one target; its log goes to $work/TARGET.log.
run_target() {
  local target=$1
  # New inputs go to a scratch corpus; the committed seeds are only read.
  mkdir -p "$work/$target"
  "$bin/${target}_fuzzer" "$work/$target" "tests/fuzz/corpus/$target" \
    -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
    -artifact_prefix="$work/$target-" >"$work/$target.log" 2>&1
}

# Starts the targets, at most JOBS at once, then reports each in order.
declare -A pids=()
for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_target "$target" &
  pids[$target]=$!
done
failed=0
for target in "${targets[@]}"; do
  if wait "${pids[$target]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target.log")
    echo "ok   ${target}_fuzzer: ${runs:-?} executions in ${seconds} s, no finding"
  else
    tail -n 40 "$work/$target.log"
    echo "FAIL ${target}_fuzzer: a finding; the input is in $work/ (${target}-*)" >&2
    failed=1
  fi
done
exit "$failed"
