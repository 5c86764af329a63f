#!/usr/bin/env bash
# The whole test suite from a fresh Debian machine: installs what the tests
# need (only what is missing), then configures, builds and tests each preset.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/ensure-packages.sh \
  cmake make g++ libgtest-dev libssl-dev \
  openjdk-17-jdk-headless

# Clang (the Android NDK's compiler) and the ARM cross builds, whose tests
# run under qemu-user against the target's libcrypto (Debian multiarch).
scripts/ensure-packages.sh \
  clang-14 pkg-config binutils \
  g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user \
  libssl-dev:arm64 libssl-dev:armhf

jobs=$(nproc)

# Configures, builds and runs the tests of one preset.
run_preset() {
  local preset=$1 started=$SECONDS
  echo "=== ${preset} ==="
  cmake --preset "${preset}"
  cmake --build --preset "${preset}" -j "${jobs}"
  ctest --preset "${preset}" -j "${jobs}"
  echo "=== ${preset}: passed in $((SECONDS - started)) s ==="
}

run_preset dev

# Other compilers and targets.
run_preset clang
run_preset linux-aarch64
run_preset linux-armhf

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
