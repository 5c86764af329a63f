#!/usr/bin/env bash
# The whole test suite from a fresh Debian machine: installs what the tests
# need (only what is missing), then configures, builds and tests each preset,
# and prints how long each stage took.
#
# What can depend on the compiler or the target (the native suite, the JVM
# calling the library, the Java verifier against the build's programs) runs
# in every preset: dev (GCC), clang, the ARM targets under qemu-user and the
# sanitizers. What gives the same result in every build runs once: in dev
# (the Java-only, HTTP, fleet and store tests, which only dev builds, see
# RUXO_BUILD_JAVA_LAYER, and the configure-time tests, label host-only) or
# in the "Tests that run once" section below. The benchmarks' smoke run uses
# the dev and clang builds.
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
stage_times=()

# Sets cpu_now to the CPU seconds (user and system) that this script's
# finished children have used. (`times` must run in this shell: in a pipe or
# $(...) it would count a subshell's children.)
times_file=$(mktemp)
trap 'rm -f "${times_file}"' EXIT
children_cpu() {
  times >"${times_file}"
  cpu_now=$(awk 'NR == 2 { n = split($0, t, /[ ms]+/); total = 0
    for (i = 1; i + 1 <= n; i += 2) total += t[i] * 60 + t[i + 1]
    printf "%d", total }' "${times_file}")
}

# Runs a stage (a command and its arguments) and notes how long it took, and
# the CPU time it used (a figure that a busy machine changes less).
stage() {
  local name=$1 started=$SECONDS cpu_before
  children_cpu
  cpu_before=${cpu_now}
  shift
  echo "=== ${name} ==="
  "$@"
  children_cpu
  local took=$((SECONDS - started)) cpu=$((cpu_now - cpu_before))
  stage_times+=("$(printf '%-26s %5d s %6d s' "${name}" "${took}" "${cpu}")")
  echo "=== ${name}: passed in ${took} s (${cpu} s of CPU) ==="
}

# Configures, builds and runs the tests of one preset.
test_preset() {
  local preset=$1
  cmake --preset "${preset}"
  cmake --build --preset "${preset}" -j "${jobs}"
  ctest --preset "${preset}" -j "${jobs}"
}

started_all=$SECONDS
stage dev test_preset dev

# A shard's primary killed under traffic, its standby promoted (about 40 s):
# the failover preset runs dev's build's tests of label failover, which dev's
# own run leaves out, so that they take a stage of their own.
stage failover ctest --preset failover

# ---- Tests that run once ---------------------------------------------------
# Suites that are not CTest's and give the same result in every build run
# here, once, after dev (whose jars, library and tools they may use: build/dev).
# Add one as a stage: stage NAME COMMAND [ARGUMENTS...].

# The Node package (server/node): ruxo-verify for Node, tested against the dev
# build: the Java verifier's command line, the OkHttp interceptor with
# build/dev's library, a Jetty server with the filter, and PostgreSQL and
# Redis servers that the tests start. RUXO_REQUIRE_ALL makes a missing part
# fail instead of skipping its test.
node_tests() {
  scripts/ensure-packages.sh nodejs redis-server redis-tools
  (
    cd server/node
    npm ci --no-audit --no-fund
    RUXO_REQUIRE_ALL=1 \
      RUXO_VERIFY_JAR="$PWD/../../build/dev/ruxo-verify.jar" \
      RUXO_OKHTTP_JAR="$PWD/../../build/dev/ruxo-okhttp.jar" \
      RUXO_SERVLET_JAR="$PWD/../../build/dev/ruxo-servlet.jar" \
      RUXO_CORE_LIB_DIR="$PWD/../../build/dev" \
      RUXO_PG_BIN=/usr/lib/postgresql/15/bin \
      RUXO_REDIS_SERVER="$(command -v redis-server)" \
      node --test --test-concurrency=4 test/
  )
}
stage node node_tests

# ---- Other compilers and targets ---------------------------------------------
stage clang test_preset clang
stage linux-aarch64 test_preset linux-aarch64
stage linux-armhf test_preset linux-armhf

# ---- Benchmarks: a short smoke run -------------------------------------------
# Every benchmark once, briefly, from the dev (GCC) and clang (Clang 14, the
# Android NDK's compiler family) builds, which build the benchmarks
# (RUXO_BUILD_BENCHMARKS), so the benchmarks keep building and running with
# both compilers. The ratios it prints are not measurements (see
# docs/performance.md, whose figures come from the Release builds of the
# bench and bench-clang presets) and no timing is ever checked; it fails only
# when a benchmark itself fails (e.g. the signers disagree).
native_bench_smoke() {
  local build=$1
  echo "--- native benchmarks of ${build} (smoke run, timings not checked)"
  "${build}/bench/ruxo-bench" --rounds=1 --benchmark_min_time=0.001
  "${build}/bench/ruxo-order-bench" --rounds=1 --benchmark_min_time=0.001
  "${build}/bench/ruxo-large-bench" --rounds=1 --scale=0.01
}

bench_smoke() {
  native_bench_smoke build/dev
  # The Java benchmarks: the dev build has the Java layer.
  java -Djava.library.path=build/dev -cp build/dev/bench/java-classes \
    SignerBenchmark tests/data/test-signing.key 1 2000
  java -Djava.library.path=build/dev -cp build/dev/bench/java-classes \
    JniVariantBenchmark 1 2000
  build/dev/bench/http-load-bench 1 500
  # The filter with the shared nonce stores (today's, the new one, two shards)
  # against the in-memory one, on PostgreSQL servers it starts.
  build/dev/bench/nonce-store-load-bench 1 300
  java -cp build/dev/ruxo-verify.jar:build/dev/server/ruxo-verify-bench.jar \
    com.ruxo.sales.server.VerifierBenchmark 3 0.01 2
  # The shared nonce stores' first-use checks against PostgreSQL servers it starts.
  build/dev/server/nonce-store-bench --rounds=1 --seconds=0.3
  native_bench_smoke build/clang
  # The two builds side by side: GCC's library as A, Clang's as B.
  RUXO_LIB_A=build/dev/libruxo_core.so RUXO_LIB_B=build/clang/libruxo_core.so \
    build/dev/bench/ruxo-builds-bench --rounds=1 --benchmark_min_time=0.001
  # llvm-mca's model of the MD5 block loop on ARM cores (a few seconds).
  bench/arm-model.sh
}

stage "benchmarks (smoke run)" bench_smoke

# ---- Sanitizers, fuzzing and valgrind ----------------------------------------
scripts/ensure-packages.sh clang-14 libclang-rt-14-dev valgrind

# The native suite under AddressSanitizer + UBSan, then the tests that start
# threads (label threads) under ThreadSanitizer, which finds nothing in a
# test on one thread; the tsan build preset builds only those.
stage asan test_preset asan
stage tsan test_preset tsan

# Each libFuzzer target for a short fixed time from its seed corpus, two at a
# time (each fuzzer runs on one core).
fuzz() {
  cmake --preset fuzz
  cmake --build --preset fuzz -j "${jobs}"
  scripts/run-fuzzers.sh 20 "${jobs}"
}
stage fuzz fuzz

# valgrind memcheck over the dev build's core and concurrency tests: no leak,
# no invalid access, no use of uninitialised memory.
memcheck() {
  local test
  for test in ruxo_core_test ruxo_concurrency_test; do
    valgrind -q --error-exitcode=1 --leak-check=full \
      --errors-for-leak-kinds=definite,indirect,possible --track-origins=yes \
      "build/dev/tests/${test}" --gtest_brief=1
  done
}
stage valgrind memcheck

echo "=== time per stage ==="
printf '%-26s %7s %8s\n' stage time CPU
printf '%s\n' "${stage_times[@]}"
children_cpu
printf '%-26s %5d s %6d s\n' total $((SECONDS - started_all)) "${cpu_now}"
echo "=== all stages passed ==="
