#!/usr/bin/env bash
# A build that finds none of Debian's Java libraries still configures and
# builds ruxo-verify.jar, which holds the verifier and the nonce stores; it
# makes no partial jar (no ruxo-servlet.jar, no ruxo-okhttp.jar), and
# configure says what it left out. A build that finds every jar but Tomcat
# 10.1's registers the HTTP suite on the other two containers only, and says
# which one it left out. A build without one servlet API builds the other
# adapter and passes its tests; one without the other does the reverse.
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

# Every jar of the Java library folder but those named: a folder of links.
folder_without() {
  local dir=$1; shift
  mkdir -p "$dir"
  for jar in /usr/share/java/*.jar; do
    local name skip=
    name=$(basename "$jar")
    for left_out in "$@"; do [ "$name" = "$left_out" ] && skip=1; done
    [ -z "$skip" ] && ln -s "$jar" "$dir/"
  done
}

# Without the javax servlet API: no ruxo-servlet.jar, the jakarta filter and
# its suite on Tomcat 10.1, which passes.
folder_without "$work/no-javax" servlet-api.jar servlet-api-4.0.1.jar
if ! out=$("$cmake" -S "$src" -B "$work/build-no-javax" -DRUXO_BUILD_TESTS=ON -DRUXO_BUILD_TOOLS=OFF \
             -DRUXO_SIGNING_KEY_FILE="$key_file" -DRUXO_JAVA_LIBRARY_DIR="$work/no-javax" 2>&1); then
  echo "FAIL configure failed without the javax servlet API"; echo "$out"; exit 1
fi
if tr -s '\n ' ' ' <<<"$out" | grep -q -F "ruxo-servlet.jar: NOT BUILT" \
   && tr -s '\n ' ' ' <<<"$out" | grep -q -F "HTTP tests: on tomcat10; left out"; then
  echo "ok   without the javax API: ruxo-servlet.jar left out, the suite on tomcat10 alone"
else
  echo "FAIL what configure said without the javax API:"; echo "$out"; failures=$((failures + 1))
fi
if "$cmake" --build "$work/build-no-javax" -j 2 --target ruxo_core ruxo_servlet_jakarta ruxo_http_tests \
      ruxo_http_tomcat10 >"$work/build-no-javax.log" 2>&1 \
   && [ -f "$work/build-no-javax/ruxo-servlet-jakarta.jar" ] && [ ! -e "$work/build-no-javax/ruxo-servlet.jar" ] \
   && (cd "$work/build-no-javax" && ctest -R "http_tomcat10_(honest_requests|tampering)" \
         >"$work/ctest-no-javax.log" 2>&1); then
  echo "ok   without the javax API: the jakarta filter builds and its suite on Tomcat 10.1 passes"
else
  echo "FAIL the build without the javax API:"; tail -40 "$work/build-no-javax.log" "$work/ctest-no-javax.log" 2>/dev/null
  failures=$((failures + 1))
fi

# Without the jakarta servlet API: no ruxo-servlet-jakarta.jar, the javax one
# and the suite on Jetty and Tomcat 9.
folder_without "$work/no-jakarta" jakarta-servlet-api.jar jakarta-servlet-api-5.0.0.jar
if ! out=$("$cmake" -S "$src" -B "$work/build-no-jakarta" -DRUXO_BUILD_TESTS=ON -DRUXO_BUILD_TOOLS=OFF \
             -DRUXO_SIGNING_KEY_FILE="$key_file" -DRUXO_JAVA_LIBRARY_DIR="$work/no-jakarta" 2>&1); then
  echo "FAIL configure failed without the jakarta servlet API"; echo "$out"; exit 1
fi
if tr -s '\n ' ' ' <<<"$out" | grep -q -F "ruxo-servlet-jakarta.jar: NOT BUILT" \
   && tr -s '\n ' ' ' <<<"$out" | grep -q -F "HTTP tests: on jetty9, tomcat9; left out" \
   && "$cmake" --build "$work/build-no-jakarta" --target ruxo_servlet >"$work/build-no-jakarta.log" 2>&1 \
   && [ -f "$work/build-no-jakarta/ruxo-servlet.jar" ] && [ ! -e "$work/build-no-jakarta/ruxo-servlet-jakarta.jar" ]; then
  echo "ok   without the jakarta API: ruxo-servlet.jar builds, the jakarta jar and tomcat10 are left out"
else
  echo "FAIL the build without the jakarta API:"; echo "$out"; tail -20 "$work/build-no-jakarta.log"
  failures=$((failures + 1))
fi

echo "$failures failed"
[ "$failures" -eq 0 ]
