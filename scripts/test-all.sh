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
