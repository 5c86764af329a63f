#!/usr/bin/env bash
# Installs the build into a fresh prefix and builds a small C caller against
# the installed tree twice, through find_package(ruxo_core) and through
# pkg-config, then runs both (under the emulator for a cross build).
# Usage: install_test.sh CMAKE BUILD_DIR KEY_FILE WORK_DIR C_COMPILER
#                        TOOLCHAIN_FILE|- [EMULATOR...]
set -u
cmake=$1 build=$2 key_file=$3 work=$4 cc=$5 toolchain=$6; shift 6
emulator=("$@")
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work" && mkdir -p "$work"
prefix="$work/prefix"
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; echo "FAIL cmake --install"; exit 1; }

# The installed tree: header, library, tool, CMake package, pkg-config file,
# and nothing of the build's internals.
for path in include/ruxo_core.h bin/ruxo-sign; do
  [ -f "$prefix/$path" ] || fail "not installed: $path"
done
for pattern in 'libruxo_core.so' 'ruxo_coreConfig.cmake' 'ruxo_coreConfigVersion.cmake' \
               'ruxo_coreTargets.cmake' 'ruxo_core.pc'; do
  [ -n "$(find "$prefix" -name "$pattern")" ] || fail "not installed: $pattern"
done
unexpected=$(find "$prefix" \( -name '*.a' -o -name '*.o' -o -name '*gtest*' -o -name '*fixture*' \) -print)
[ -z "$unexpected" ] || fail "internal files installed: $unexpected"
# The CMake package defines exactly one target.
targets=$(grep -rhoE 'add_library\([^ )]+' "$prefix" --include='*.cmake' | sort -u)
[ "$targets" = 'add_library(ruxo_core::ruxo_core' ] ||
  fail "the CMake package defines other targets than ruxo_core::ruxo_core: $targets"

signature() { { printf '%s' "$1"; cat "$key_file"; } | md5sum | cut -c1-32; }
inputs=('b=2&a=1' 'IMSI=460001234567890&IMEI=867530912345678&PLMN=46000' '')
expected="b=2&a=1&SIGN=$(signature 'a=1&b=2')
IMSI=460001234567890&IMEI=867530912345678&PLMN=46000&SIGN=$(signature 'IMEI=867530912345678&IMSI=460001234567890&PLMN=46000')
&SIGN=$(signature '')"

check_consumer() {
  local name=$1 program=$2 got
  if ! got=$("${emulator[@]}" "$program" "${inputs[@]}" 2>&1); then
    fail "$name: the consumer failed: $got"; return
  fi
  if [ "$got" = "$expected" ]; then
    echo "ok   $name"
  else
    fail "$name: printed
$got
expected
$expected"
  fi
}

# find_package(ruxo_core) and ruxo_core::ruxo_core.
cmake_args=(-S "$here/install_consumer" -B "$work/cmake-consumer"
            -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc")
[ "$toolchain" = - ] || cmake_args+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
if "$cmake" "${cmake_args[@]}" >"$work/cmake-consumer.log" 2>&1 &&
   "$cmake" --build "$work/cmake-consumer" >>"$work/cmake-consumer.log" 2>&1; then
  check_consumer find_package "$work/cmake-consumer/consumer"
else
  cat "$work/cmake-consumer.log"; fail "find_package: the consumer did not build"
fi

# pkg-config, reading only the installed tree's .pc file.
pc_dir=$(dirname "$(find "$prefix" -name ruxo_core.pc | head -n 1)")
if flags=$(PKG_CONFIG_LIBDIR="$pc_dir" PKG_CONFIG_PATH= pkg-config --cflags --libs ruxo_core) &&
   libdir=$(PKG_CONFIG_LIBDIR="$pc_dir" PKG_CONFIG_PATH= pkg-config --variable=libdir ruxo_core); then
  # shellcheck disable=SC2086 # the flags are words
  if "$cc" -std=c99 -Wall -Wextra -Werror "$here/install_consumer/consumer.c" $flags \
       "-Wl,-rpath,$libdir" -o "$work/pc-consumer" >"$work/pc-consumer.log" 2>&1; then
    check_consumer pkg-config "$work/pc-consumer"
  else
    cat "$work/pc-consumer.log"; fail "pkg-config: the consumer did not build"
  fi
else
  fail "pkg-config does not find ruxo_core in $pc_dir"
fi

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
