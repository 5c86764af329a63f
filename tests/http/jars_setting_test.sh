#!/usr/bin/env bash
# A build that finds none of Debian's Java libraries still configures and
# builds ruxo-verify.jar, which holds the verifier and the nonce stores; it
# makes no partial jar (no ruxo-servlet.jar, no ruxo-okhttp.jar), and
# configure says what it left out.
# Usage: jars_setting_test.sh CMAKE SOURCE_DIR WORK_DIR KEY_FILE
set -u
cmake=$1 src=$2 work=$3 key_file=$4
rm -rf "$work" && mkdir -p "$work/no-jars"
failures=0

if ! out=$("$cmake" -S "$src" -B "$work/build" -DRUXO_BUILD_TESTS=ON -DRUXO_BUILD_TOOLS=OFF \
             -DRUXO_SIGNING_KEY_FILE="$key_file" -DRUXO_JAVA_LIBRARY_DIR="$work/no-jars" 2>&1); then
  echo "FAIL configure failed without the jars"; echo "$out"; exit 1
fi
for pattern in \
    "ruxo-okhttp.jar: not built \\(okhttp.jar and okio.jar not found in $work/no-jars; install libokhttp-java and libokio-java\\)" \
    "ruxo-servlet.jar: NOT BUILT \\(servlet-api.jar not found in $work/no-jars; install libservlet-api-java\\)" \
    "HTTP tests not registered: they need ruxo-okhttp.jar and the signature filter, Jetty 9 \\(libjetty9-java\\), JUnit 5 \\(junit5\\)"; do
  if tr -s '\n ' ' ' <<<"$out" | grep -q -E "$pattern"; then
    echo "ok   says: $pattern"
  else
    echo "FAIL no line matching '$pattern':"; echo "$out"; failures=$((failures + 1))
  fi
done
if "$cmake" --build "$work/build" --target ruxo_verify >"$work/build.log" 2>&1 \
   && [ -f "$work/build/ruxo-verify.jar" ] && [ ! -e "$work/build/ruxo-okhttp.jar" ] \
   && [ ! -e "$work/build/ruxo-servlet.jar" ] \
   && "$cmake" -E tar tf "$work/build/ruxo-verify.jar" | grep -q JdbcNonceStore.class; then
  echo "ok   ruxo-verify.jar builds with the nonce stores; no ruxo-servlet.jar or ruxo-okhttp.jar is made"
else
  echo "FAIL the build without the jars:"; cat "$work/build.log"; failures=$((failures + 1))
fi
echo "$failures failed"
[ "$failures" -eq 0 ]
