#!/usr/bin/env bash
# What a shipping configuration builds, checked on real builds:
#   - a single-config Release build with a real key: ruxo-sign holds no copy
#     of the key, plain or scrambled, and signs only with --key-file, while
#     the library holds the scrambled block (so the scan finds what it seeks);
#   - a multi-config build without a key (the development key): the Release
#     and MinSizeRel configurations of the library fail to build, their
#     ruxo-sign builds without any key, the Debug ruxo-sign keeps the
#     development key as its default, and _FORTIFY_SOURCE follows each
#     configuration.
# Both builds use the compilers of the build that runs the test.
# Usage: release_tool_test.sh CMAKE SOURCE_DIR WORK_DIR NINJA|- CC CXX
set -u
cmake=$1 src=$2 work=$3 ninja=$4
compilers=(-DCMAKE_C_COMPILER="$5" -DCMAKE_CXX_COMPILER="$6")
rm -rf "$work" && mkdir -p "$work"
jobs=$(nproc)
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
pass() { echo "ok   $*"; }

# holds_key_bytes FILE KEY_FILE plain|complemented: does FILE hold 8
# consecutive bytes of the key (or of its complement)?
holds_key_bytes() {
  python3 - "$@" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
key = open(sys.argv[2], 'rb').read()
if sys.argv[3] == 'complemented':
    key = bytes(255 - b for b in key)
sys.exit(0 if any(key[i:i + 8] in data for i in range(len(key) - 7)) else 1)
PY
}
signature() { { printf '%s' "$1"; cat "$2"; } | md5sum | cut -c1-32; }

# ---- Single-config Release with a real key ---------------------------------
key="$work/real.key"
printf '%s' 'Real-key-of-a-release-build!' >"$key"
release="$work/release"
if "$cmake" -S "$src" -B "$release" "${compilers[@]}" -DCMAKE_BUILD_TYPE=Release -DRUXO_SIGNING_KEY_FILE="$key" \
     >"$work/release.log" 2>&1 &&
   "$cmake" --build "$release" -j "$jobs" --target ruxo_core ruxo-sign >>"$work/release.log" 2>&1; then
  tool="$release/tools/ruxo-sign"
  library=$(find "$release" -maxdepth 1 -name 'libruxo_core.so' | head -n 1)
  for form in plain complemented; do
    holds_key_bytes "$tool" "$key" "$form" && fail "release: ruxo-sign holds the key ($form)"
  done
  holds_key_bytes "$library" "$key" complemented ||
    fail "release: the scan finds no scrambled key even in the library"
  holds_key_bytes "$library" "$key" plain && fail "release: the library holds the plain key"
  out=$("$tool" 'a=1' 2>&1); status=$?
  [ "$status" -eq 2 ] && grep -q 'this build carries no signing key; give one with --key-file FILE' <<<"$out" ||
    fail "release: signing without --key-file gave status $status: $out"
  out=$(printf 'a=1&SIGN=%s\n' "$(signature 'a=1' "$key")" | "$tool" --verify 2>&1); status=$?
  [ "$status" -eq 2 ] || fail "release: verifying without --key-file gave status $status: $out"
  [ "$("$tool" --key-file "$key" 'b=2&a=1')" = "b=2&a=1&SIGN=$(signature 'a=1&b=2' "$key")" ] ||
    fail "release: --key-file does not sign with the file's key"
  [ "$("$tool" --canonical 'b=2&a=1')" = 'a=1&b=2' ] || fail "release: --canonical needs no key"
  "$tool" --help | grep -q 'This build carries no signing key' || fail "release: --help does not say it has no key"
  pass "single-config release build"
else
  cat "$work/release.log"; fail "release: did not configure and build"
fi

# ---- Multi-config, development key ---------------------------------------------
if [ "$ninja" = - ]; then
  echo "SKIP multi-config: no ninja"
else
  multi="$work/multi"
  if "$cmake" -S "$src" -B "$multi" "${compilers[@]}" -G "Ninja Multi-Config" -DCMAKE_MAKE_PROGRAM="$ninja" \
       "-DCMAKE_CONFIGURATION_TYPES=Debug;Release;RelWithDebInfo;MinSizeRel" \
       >"$work/multi.log" 2>&1; then
    for config in Release MinSizeRel; do
      if out=$("$cmake" --build "$multi" --config "$config" -j "$jobs" --target ruxo_core 2>&1); then
        fail "multi-config: the $config library built with the development key"
      elif ! grep -q 'Release and MinSizeRel builds need the real key' <<<"$out"; then
        fail "multi-config: the $config build failed, but not for the key:"; echo "$out"
      fi
      if "$cmake" --build "$multi" --config "$config" -j "$jobs" --target ruxo-sign >>"$work/multi.log" 2>&1; then
        tool="$multi/tools/$config/ruxo-sign"
        for form in plain complemented; do
          holds_key_bytes "$tool" "$src/signing/development.key" "$form" &&
            fail "multi-config: the $config ruxo-sign holds the development key ($form)"
        done
        "$tool" 'a=1' >/dev/null 2>&1; [ $? -eq 2 ] || fail "multi-config: the $config ruxo-sign signs without --key-file"
      else
        cat "$work/multi.log"; fail "multi-config: the $config ruxo-sign did not build"
      fi
    done
    if "$cmake" --build "$multi" --config Debug -j "$jobs" --target ruxo-sign >>"$work/multi.log" 2>&1; then
      [ "$("$multi/tools/Debug/ruxo-sign" 'a=1')" = "a=1&SIGN=$(signature 'a=1' "$src/signing/development.key")" ] ||
        fail "multi-config: the Debug ruxo-sign does not sign with the development key"
    else
      cat "$work/multi.log"; fail "multi-config: the Debug ruxo-sign did not build"
    fi
    # The library's compile commands, per configuration.
    for entry in Release:1 RelWithDebInfo:1 MinSizeRel:1 Debug:0; do
      config=${entry%:*} want=${entry#*:}
      got=$("$ninja" -C "$multi" -f "build-$config.ninja" -t commands ruxo_core |
            grep 'md5/md5.cpp' | grep -c -- '-D_FORTIFY_SOURCE=2')
      [ "$got" -eq "$want" ] || fail "multi-config: $config compiles with _FORTIFY_SOURCE=2 $got times, expected $want"
    done
    pass "multi-config build"
  else
    cat "$work/multi.log"; fail "multi-config: did not configure"
  fi
fi

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
