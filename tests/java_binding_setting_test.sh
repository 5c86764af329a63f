#!/usr/bin/env bash
# Where the build takes its JNI headers from, and that a build without a JDK
# still builds the library (with main, without the Java method) and says so.
# Usage: java_binding_setting_test.sh CMAKE NM SOURCE_DIR WORK_DIR KEY_FILE [JDK_HOME]
set -u
cmake=$1 nm=$2 src=$3 work=$4 key_file=$5 jdk=${6:-}
rm -rf "$work" && mkdir -p "$work/empty-jdk"
failures=0

configure() {
  local dir=$1; shift
  "$cmake" -S "$src" -B "$work/$dir" -DRUXO_BUILD_TOOLS=OFF -DRUXO_BUILD_TESTS=OFF \
    -DRUXO_SIGNING_KEY_FILE="$key_file" "$@" 2>&1
}

# expect_configured NAME PATTERN CONFIGURE_ARGS...
expect_configured() {
  local name=$1 pattern=$2; shift 2
  local out
  if ! out=$(configure "$name" "$@"); then
    echo "FAIL $name: configure failed"; echo "$out"; failures=$((failures + 1)); return 1
  fi
  # CMake wraps warning text: match it as one line.
  if ! tr -s '\n ' ' ' <<<"$out" | grep -q -E "$pattern"; then
    echo "FAIL $name: no message matching '$pattern':"; echo "$out"
    failures=$((failures + 1)); return 1
  fi
  echo "ok   $name"
}

if expect_configured no-jdk "Java binding LEFT OUT: [^ ]*/empty-jdk \\(from the JAVA_HOME CMake variable\\) has no include/jni.h" \
     -DJAVA_HOME="$work/empty-jdk"; then
  if "$cmake" --build "$work/no-jdk" --target ruxo_core -j 2 >"$work/build.log" 2>&1; then
    symbols=$("$nm" -D --defined-only "$work/no-jdk/libruxo_core.so")
    if grep -qw main <<<"$symbols" && grep -qw getSignedString <<<"$symbols" \
       && ! grep -q Java_ <<<"$symbols"; then
      echo "ok   no-jdk library exports main and the interface, no Java method"
    else
      echo "FAIL no-jdk library exports:"; echo "$symbols"; failures=$((failures + 1))
    fi
  else
    echo "FAIL no-jdk: the library does not build"; cat "$work/build.log"; failures=$((failures + 1))
  fi
fi

JAVA_HOME="$work/empty-jdk" expect_configured env-no-jdk \
  "Java binding LEFT OUT: [^ ]*/empty-jdk \\(from the JAVA_HOME environment variable\\)"
expect_configured switched-off "Java binding: left out \(RUXO_WITH_JAVA is OFF\)" -DRUXO_WITH_JAVA=OFF

if [ -n "$jdk" ]; then
  JAVA_HOME="$jdk" expect_configured env-jdk \
    "Java binding: JNI headers of $jdk, found through the JAVA_HOME environment variable"
  # Without JAVA_HOME the JDK is the one the javac on PATH belongs to.
  if command -v javac >/dev/null && [ "$(readlink -f "$(command -v javac)")" = "$jdk/bin/javac" ]; then
    saved_java_home=${JAVA_HOME-}
    unset JAVA_HOME
    expect_configured javac-on-path "Java binding: JNI headers of $jdk, found through the javac on PATH"
    [ -n "$saved_java_home" ] && export JAVA_HOME=$saved_java_home
  fi
fi

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
