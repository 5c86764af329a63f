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
