#!/usr/bin/env bash
# Runs the JVM harness under -Xcheck:jni and fails on a failed check, on a
# missing final verdict, or on any warning the checked JNI mode prints.
# Usage: jvm_test.sh JAVA LIBRARY_DIR CLASSES_DIR KEY_FILE
set -u
java=$1 libdir=$2 classes=$3 key_file=$4
out=$(mktemp)
trap 'rm -f "$out"' EXIT

"$java" -Xcheck:jni -Djava.library.path="$libdir" -cp "$classes" \
  CoreApiJvmTest "$key_file" >"$out" 2>&1
status=$?
cat "$out"

if [ "$status" -ne 0 ]; then
  echo "FAIL: the JVM exited with status $status"
  exit 1
fi
if grep -q 'WARNING' "$out"; then
  echo "FAIL: -Xcheck:jni printed warnings:"
  grep -n 'WARNING' "$out"
  exit 1
fi
if ! grep -qx 'all checks passed' "$out"; then
  echo "FAIL: the harness did not report its verdict"
  exit 1
fi
