#!/usr/bin/env bash
# A build that finds none of Debian's Java libraries still configures and
# builds ruxo-verify.jar, which holds the verifier and the nonce stores; it
# makes no partial jar (no ruxo-servlet.jar, no ruxo-okhttp.jar), and
# configure says what it left out. A build that finds every jar but Tomcat
# 10.1's registers the HTTP suite on the other two containers only, and says
# which one it left out.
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
    "HTTP tests not registered: they need ruxo-okhttp.jar, a servlet container and its signature filter \\(Jetty 9.4: libjetty9-java and ruxo-servlet.jar, Tomcat 9: libtomcat9-java and ruxo-servlet.jar, Tomcat 10.1: libtomcat10-embed-java, libjakarta-annotation-api-java and ruxo-servlet-jakarta.jar\\), JUnit 5 \\(junit5\\)"; do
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

# Every jar of the Java library folder but Tomcat 10.1's.
mkdir -p "$work/no-tomcat10"
for jar in /usr/share/java/*.jar; do
  case $(basename "$jar") in tomcat10-*) ;; *) ln -s "$jar" "$work/no-tomcat10/" ;; esac
done
if ! out=$("$cmake" -S "$src" -B "$work/build-no-tomcat10" -DRUXO_BUILD_TESTS=ON -DRUXO_BUILD_TOOLS=OFF \
             -DRUXO_SIGNING_KEY_FILE="$key_file" -DRUXO_JAVA_LIBRARY_DIR="$work/no-tomcat10" 2>&1); then
  echo "FAIL configure failed without Tomcat 10.1"; echo "$out"; exit 1
fi
pattern="HTTP tests: on jetty9, tomcat9; left out, for want of their jars: Tomcat 10.1: libtomcat10-embed-java, libjakarta-annotation-api-java and ruxo-servlet-jakarta.jar"
if tr -s '\n ' ' ' <<<"$out" | grep -q -F "$pattern"; then
  echo "ok   says: $pattern"
else
  echo "FAIL no line '$pattern':"; echo "$out"; failures=$((failures + 1))
fi
tests=$(grep -o "add_test([^ ]*" "$work/build-no-tomcat10/tests/http/CTestTestfile.cmake")
if grep -q "http_jetty9_tampering" <<<"$tests" && grep -q "http_tomcat9_tampering" <<<"$tests" \
   && ! grep -q "tomcat10" <<<"$tests"; then
  echo "ok   the suite is registered on jetty9 and tomcat9, not on tomcat10"
else
  echo "FAIL the tests registered without Tomcat 10.1:"; echo "$tests"; failures=$((failures + 1))
fi

echo "$failures failed"
[ "$failures" -eq 0 ]
