#!/usr/bin/env bash
# Runs each libFuzzer target of the fuzz preset, starting from its committed
# seed corpus, for a fixed time. Fails on the first finding and says where
# the input that caused it was written.
# Usage: scripts/run-fuzzers.sh [SECONDS_PER_TARGET]   (default 20)
# Build the targets first: cmake --preset fuzz && cmake --build --preset fuzz
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
bin=build/fuzz/tests/fuzz
work=build/fuzz/runs
mkdir -p "$work"

for target in signed_string tokenizer md5 strict_form; do
  fuzzer="$bin/${target}_fuzzer"
  [ -x "$fuzzer" ] || { echo "run-fuzzers: $fuzzer is not built (cmake --build --preset fuzz)" >&2; exit 1; }
  # New inputs go to a scratch corpus; the committed seeds are only read.
  mkdir -p "$work/$target"
  log="$work/$target.log"
  if ! "$fuzzer" "$work/$target" "tests/fuzz/corpus/$target" \
       -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
       -artifact_prefix="$work/$target-" >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "FAIL ${target}_fuzzer: a finding; the input is in $work/ (${target}-*)" >&2
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  echo "ok   ${target}_fuzzer: ${runs:-?} executions in ${seconds} s, no finding"
done
