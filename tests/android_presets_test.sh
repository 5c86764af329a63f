#!/usr/bin/env bash
# The Android presets reach the NDK's toolchain file through ANDROID_NDK_HOME
# with the ABI, platform and C++ library an app needs, and refuse to
# configure without the signing key. No NDK is installed here, so a stand-in
# toolchain file reports what it was given and keeps the host compiler.
# Android builds refuse the repository's own keys, so this one makes a key.
# Usage: android_presets_test.sh CMAKE SOURCE_DIR WORK_DIR
set -u
cmake=$1 src=$2 work=$3
rm -rf "$work" && mkdir -p "$work/ndk/build/cmake"
key_file="$work/app-signing.key"
printf '%s' 'Android-presets-test-key-28b' >"$key_file"
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

cat >"$work/ndk/build/cmake/android.toolchain.cmake" <<'STUB'
set(ANDROID ON)
message(STATUS "stand-in NDK: ABI=${ANDROID_ABI} PLATFORM=${ANDROID_PLATFORM} STL=${ANDROID_STL}")
STUB

# configure BUILD_DIR_NAME [ARGS...]: configures $preset into $work/BUILD_DIR_NAME.
configure() {
  (cd "$src" && ANDROID_NDK_HOME="$work/ndk" "$cmake" --preset "$preset" -B "$work/$1" "${@:2}" 2>&1)
}

for entry in android-arm64-v8a:arm64-v8a android-armeabi-v7a:armeabi-v7a android-x86_64:x86_64; do
  preset=${entry%%:*} abi=${entry#*:}
  if out=$(configure "$preset-nokey"); then
    fail "$preset: configured without RUXO_SIGNING_KEY_FILE"
  elif ! grep -q "RUXO_SIGNING_KEY_FILE is not set" <<<"$out"; then
    fail "$preset: refused without the key, but not for the key:"; echo "$out"
  fi
  if ! out=$(configure "$preset" -DRUXO_SIGNING_KEY_FILE="$key_file"); then
    fail "$preset: did not configure with a key:"; echo "$out"; continue
  fi
  grep -q "stand-in NDK: ABI=$abi PLATFORM=android-21 STL=none" <<<"$out" ||
    fail "$preset: the NDK toolchain was not given ABI $abi, android-21, STL none"
  cache="$work/$preset/CMakeCache.txt"
  for setting in 'CMAKE_BUILD_TYPE:STRING=Release' 'RUXO_BUILD_TESTS:BOOL=OFF'; do
    grep -qx "$setting" "$cache" || fail "$preset: the cache lacks $setting"
  done
  echo "done $preset"
done

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
