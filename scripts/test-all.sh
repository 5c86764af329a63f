#!/usr/bin/env bash
# The whole test suite from a fresh Debian machine: installs what the tests
# need (only what is missing), then configures, builds and tests each preset.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/ensure-packages.sh \
  cmake make g++ libgtest-dev libssl-dev \
  openjdk-17-jdk-headless

jobs=$(nproc)

# Configures, builds and runs the tests of one preset.
run_preset() {
  local preset=$1
  echo "=== ${preset} ==="
  cmake --preset "${preset}"
  cmake --build --preset "${preset}" -j "${jobs}"
  ctest --preset "${preset}" -j "${jobs}"
}

run_preset dev

# ---- Sanitizers, fuzzing and valgrind ----------------------------------------
scripts/ensure-packages.sh clang-14 libclang-rt-14-dev valgrind

# The whole suite under AddressSanitizer + UBSan, then under ThreadSanitizer
# (without the slow and huge labels).
run_preset asan
run_preset tsan

# Each libFuzzer target for a short fixed time from its seed corpus.
echo "=== fuzz ==="
cmake --preset fuzz
cmake --build --preset fuzz -j "${jobs}"
scripts/run-fuzzers.sh 20

# valgrind memcheck over the dev build's core and concurrency tests: no leak,
# no invalid access, no use of uninitialised memory.
echo "=== valgrind ==="
for test in ruxo_core_test ruxo_concurrency_test; do
  valgrind -q --error-exitcode=1 --leak-check=full \
    --errors-for-leak-kinds=definite,indirect,possible --track-origins=yes \
    "build/dev/tests/${test}" --gtest_brief=1
done
