#!/usr/bin/env bash
# The whole test suite from a fresh Debian machine: installs what the tests
# need (only what is missing), then configures, builds and tests each preset.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/ensure-packages.sh \
  cmake make ninja-build g++ libgtest-dev libssl-dev \
  openjdk-17-jdk-headless \
  libbenchmark-dev

# The HTTP layer: OkHttp and Okio for ruxo-okhttp.jar, the javax and jakarta
# servlet APIs for ruxo-servlet.jar and ruxo-servlet-jakarta.jar; Jetty 9,
# Tomcat 9, Tomcat 10.1 (with the jakarta annotations API its embedded core
# needs) and JUnit 5 for their tests over real HTTP; ProGuard for the test of
# the shrinker rule that ruxo-okhttp.jar carries.
scripts/ensure-packages.sh \
  libokhttp-java libokio-java libservlet-api-java libjakarta-servlet-api-java \
  libjetty9-java libtomcat9-java libtomcat10-embed-java libjakarta-annotation-api-java \
  junit5 proguard

# The shared nonce store's tests and benchmark start a real PostgreSQL and
# reach it through Debian's JDBC driver, pooled by HikariCP in the fleet tests.
scripts/ensure-packages.sh postgresql libpostgresql-jdbc-java libhikaricp-java
# The store through PgBouncer in transaction pooling mode, and a shard that
# fails over under pg_auto_failover (the failover stage below).
scripts/ensure-packages.sh pgbouncer postgresql-15-auto-failover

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

# A shard's primary killed under traffic, its standby promoted (about 40 s).
echo "=== failover ==="
ctest --preset failover

# Other compilers and targets.
run_preset clang
run_preset linux-aarch64
run_preset linux-armhf

# ---- Benchmarks: a short smoke run ----------------------------------------
# Builds the bench preset (GCC) and the bench-clang preset (Clang 14, the
# Android NDK's compiler family) and runs every comparison once, briefly, so
# the benchmarks keep building and running with both compilers. The ratios
# it prints are not measurements (see docs/performance.md for those) and no
# timing is ever checked; it fails only when a benchmark itself fails (e.g.
# the signers disagree).
run_native_bench_smoke() {
  local preset=$1
  echo "=== ${preset} (smoke run, timings not checked) ==="
  cmake --preset "${preset}"
  cmake --build --preset "${preset}" -j "${jobs}"
  "build/${preset}/bench/ruxo-bench" --rounds=1 --benchmark_min_time=0.001
  "build/${preset}/bench/ruxo-order-bench" --rounds=1 --benchmark_min_time=0.001
  "build/${preset}/bench/ruxo-large-bench" --rounds=1 --scale=0.01
}

run_bench_smoke() {
  run_native_bench_smoke bench
  if [ -f build/bench/bench/java-classes/SignerBenchmark.class ]; then
    java -Djava.library.path=build/bench -cp build/bench/bench/java-classes \
      SignerBenchmark tests/data/test-signing.key 1 2000
    java -Djava.library.path=build/bench -cp build/bench/bench/java-classes \
      JniVariantBenchmark 1 2000
  fi
  if [ -x build/bench/bench/http-load-bench ]; then
    build/bench/bench/http-load-bench 1 500
  fi
  # The filter with the shared nonce stores (today's, the new one, two shards)
  # against the in-memory one, on PostgreSQL servers it starts.
  if [ -x build/bench/bench/nonce-store-load-bench ]; then
    build/bench/bench/nonce-store-load-bench 1 300
  fi
  if [ -f build/bench/server/ruxo-verify-bench.jar ]; then
    java -cp build/bench/ruxo-verify.jar:build/bench/server/ruxo-verify-bench.jar \
      com.ruxo.sales.server.VerifierBenchmark 3 0.01 2
  fi
  # The shared nonce stores' first-use checks against PostgreSQL servers it starts.
  if [ -x build/bench/server/nonce-store-bench ]; then
    build/bench/server/nonce-store-bench --rounds=1 --seconds=0.3
  fi
  run_native_bench_smoke bench-clang
  # The two builds side by side: GCC's library as A, Clang's as B.
  RUXO_LIB_A=build/bench/libruxo_core.so RUXO_LIB_B=build/bench-clang/libruxo_core.so \
    build/bench/bench/ruxo-builds-bench --rounds=1 --benchmark_min_time=0.001
  # llvm-mca's model of the MD5 block loop on ARM cores (a few seconds).
  bench/arm-model.sh
}

run_bench_smoke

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

echo "=== all stages passed ==="
