#!/usr/bin/env bash
# The jars a build makes, by the Debian Java libraries it finds: each shipped
# jar holds its own packages and nothing bundled, and a jar whose libraries
# are missing is not made at all (no partial jar), while the rest still
# builds and tests.
#   this build          ruxo-verify, ruxo-okhttp, ruxo-servlet, ruxo-servlet-jakarta
#   no Java libraries   ruxo-verify alone (the verifier, the check, the nonce
#                       stores); no HTTP test registered
#   no Tomcat 10.1      the HTTP suite registered on jetty9 and tomcat9 only
#   no javax API        no ruxo-servlet.jar; the jakarta filter's suite on
#                       Tomcat 10.1 alone, and it passes
#   no jakarta API      no ruxo-servlet-jakarta.jar; the suite on jetty9 and tomcat9
# Usage: jars_setting_test.sh CMAKE CTEST GENERATOR SOURCE_DIR WORK_DIR KEY_FILE BUILD_DIR
# (BUILD_DIR: the build this test belongs to, whose jars are already built.)
set -u
cmake=$1 ctest=$2 generator=$3 src=$4 work=$5 key_file=$6 this_build=$7
rm -rf "$work" && mkdir -p "$work"
failures=0
version=$(sed -n 's/^project(ruxo_core VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")

ok() { echo "ok   $*"; }
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

# The shipped jars in a build folder, by name without the version: "ruxo-okhttp ruxo-verify".
jars_in() {
  local dir=$1 jar names=()
  for jar in "$dir"/ruxo-*-"$version".jar; do
    [ -f "$jar" ] && names+=("$(basename "$jar" "-$version.jar")")
  done
  echo "${names[*]}"
}

# The packages a jar holds classes of, one a line, sorted ("com/ruxo/sales/server").
packages_of() {
  "$cmake" -E tar tf "$1" | sed -n 's|^\(.*\)/[^/]*\.class$|\1|p' | sort -u
}

# What each shipped jar must hold: its packages, exactly, and a class it is for.
expected_packages() {
  case $1 in
    ruxo-verify) printf '%s\n' com/ruxo/sales/server com/ruxo/sales/server/check com/ruxo/sales/server/nonce ;;
    ruxo-okhttp) printf '%s\n' com/ruxo/sales/http com/ruxo/sales/util ;;
    ruxo-servlet) printf '%s\n' com/ruxo/sales/server/servlet ;;
    ruxo-servlet-jakarta) printf '%s\n' com/ruxo/sales/server/jakarta ;;
  esac
}
expected_classes() {
  case $1 in
    ruxo-verify) echo com/ruxo/sales/server/SignatureVerifier.class com/ruxo/sales/server/check/SignatureCheck.class \
                      com/ruxo/sales/server/nonce/JdbcNonceStore.class com/ruxo/sales/server/nonce/InMemoryNonceStore.class ;;
    ruxo-okhttp) echo com/ruxo/sales/http/SigningInterceptor.class com/ruxo/sales/util/CoreApi.class \
                      META-INF/proguard/ruxo-okhttp.pro ;;
    ruxo-servlet) echo com/ruxo/sales/server/servlet/SignatureFilter.class ;;
    ruxo-servlet-jakarta) echo com/ruxo/sales/server/jakarta/SignatureFilter.class ;;
  esac
}

# Checks the jars of build folder DIR: exactly the names EXPECTED (sorted,
# space-separated), each with its packages and classes; the jakarta filter
# names no javax.servlet type and the javax one no jakarta.servlet type.
check_jars() {
  local what=$1 dir=$2 expected=$3 jar
  local found
  found=$(jars_in "$dir")
  if [ "$found" = "$expected" ]; then ok "$what: the jars made are $expected"
  else fail "$what: the jars made are '$found', not '$expected'"; fi
  for jar in $found; do
    local file="$dir/$jar-$version.jar" packages entry
    packages=$(packages_of "$file")
    if [ "$packages" = "$(expected_packages "$jar")" ]; then ok "$what: $jar.jar holds its own packages alone"
    else fail "$what: $jar.jar holds the packages:"; echo "$packages"; fi
    for entry in $(expected_classes "$jar"); do
      "$cmake" -E tar tf "$file" | grep -qx "$entry" || fail "$what: $jar.jar has no $entry"
    done
  done
  case " $found " in *" ruxo-servlet "*) names_no "$what" "$dir/ruxo-servlet-$version.jar" jakarta/servlet ;; esac
  case " $found " in *" ruxo-servlet-jakarta "*) names_no "$what" "$dir/ruxo-servlet-jakarta-$version.jar" javax/servlet ;; esac
}

# The classes of JAR name no type of the package PREFIX (in their constant pools).
names_no() {
  local what=$1 jar=$2 prefix=$3 out
  out="$work/unpacked-$(basename "$jar" .jar)"
  rm -rf "$out" && mkdir -p "$out"
  (cd "$out" && "$cmake" -E tar xf "$jar")
  if grep -rlq --include='*.class' "$prefix/" "$out"; then
    fail "$what: $(basename "$jar") names $prefix types:"; grep -rl --include='*.class' "$prefix/" "$out"
  else
    ok "$what: $(basename "$jar") names no $prefix type"
  fi
}

# Configures a build of the tests in WORK/NAME against the Java library folder
# JAR_DIR; fails the whole test if configure fails.
configure() {
  local name=$1 jar_dir=$2
  if ! "$cmake" -S "$src" -B "$work/$name" -G "$generator" -DRUXO_BUILD_TESTS=ON -DRUXO_BUILD_TOOLS=OFF \
         -DRUXO_SIGNING_KEY_FILE="$key_file" -DRUXO_JAVA_LIBRARY_DIR="$jar_dir" >"$work/$name.configure.log" 2>&1; then
    echo "FAIL configure of $name failed:"; cat "$work/$name.configure.log"; exit 1
  fi
}

# Builds TARGETS in WORK/NAME; false (with the log's tail) if the build fails.
build() {
  local name=$1; shift
  "$cmake" --build "$work/$name" -j 2 --target "$@" >"$work/$name.build.log" 2>&1 && return 0
  tail -40 "$work/$name.build.log"; return 1
}

# The HTTP JVMs registered in WORK/NAME, sorted and space-separated ("http_jetty9 http_tomcat9").
http_jvms_in() {
  (cd "$work/$1" && "$ctest" -N) | sed -n 's/^ *Test *#[0-9]*: \(http_\(jetty9\|tomcat9\|tomcat10\)\)$/\1/p' |
    sort | tr '\n' ' ' | sed 's/ $//'
}
expect_http_jvms() {
  local name=$1 expected=$2 found
  found=$(http_jvms_in "$name")
  if [ "$found" = "$expected" ]; then ok "$name: HTTP suite registered on: ${expected:-no container}"
  else fail "$name: HTTP suite registered on '$found', not '${expected:-no container}'"; fi
}

# A folder of links to every jar of the Java library folder but those named
# (shell patterns).
folder_without() {
  local dir=$1 jar name left_out skip; shift
  mkdir -p "$dir"
  for jar in /usr/share/java/*.jar; do
    name=$(basename "$jar") skip=
    for left_out in "$@"; do
      # shellcheck disable=SC2053  # the names are patterns
      [[ $name == $left_out ]] && skip=1
    done
    [ -z "$skip" ] && ln -s "$jar" "$dir/"
  done
}

# ---- This build: every shipped jar -------------------------------------------
check_jars "this build" "$this_build" "ruxo-okhttp ruxo-servlet ruxo-servlet-jakarta ruxo-verify"

# ---- None of Debian's Java libraries -------------------------------------------
mkdir -p "$work/no-jars-folder"
configure no-jars "$work/no-jars-folder"
if build no-jars ruxo_jars; then check_jars "no Java libraries" "$work/no-jars" "ruxo-verify"
else fail "no Java libraries: the jars did not build"; fi
expect_http_jvms no-jars ""

# ---- Every library but Tomcat 10.1's -------------------------------------------
folder_without "$work/no-tomcat10-folder" 'tomcat10-*'
configure no-tomcat10 "$work/no-tomcat10-folder"
expect_http_jvms no-tomcat10 "http_jetty9 http_tomcat9"

# ---- Without the javax servlet API: the jakarta filter, tested on Tomcat 10.1 ----
folder_without "$work/no-javax-folder" servlet-api.jar 'servlet-api-[0-9]*.jar'
configure no-javax "$work/no-javax-folder"
expect_http_jvms no-javax "http_tomcat10"
if build no-javax ruxo_jars ruxo_core ruxo_http_tests ruxo_http_tomcat10; then
  check_jars "no javax API" "$work/no-javax" "ruxo-okhttp ruxo-servlet-jakarta ruxo-verify"
  if (cd "$work/no-javax" && "$ctest" -R '^http_tomcat10$' --output-on-failure >"$work/no-javax.ctest.log" 2>&1); then
    ok "no javax API: the jakarta filter's suite passes on Tomcat 10.1"
  else
    fail "no javax API: the suite on Tomcat 10.1:"; tail -60 "$work/no-javax.ctest.log"
  fi
else
  fail "no javax API: the build failed"
fi

# ---- Without the jakarta servlet API -------------------------------------------
folder_without "$work/no-jakarta-folder" jakarta-servlet-api.jar 'jakarta-servlet-api-[0-9]*.jar'
configure no-jakarta "$work/no-jakarta-folder"
expect_http_jvms no-jakarta "http_jetty9 http_tomcat9"
if build no-jakarta ruxo_jars; then
  check_jars "no jakarta API" "$work/no-jakarta" "ruxo-okhttp ruxo-servlet ruxo-verify"
else
  fail "no jakarta API: the jars did not build"
fi

echo "$failures failed"
[ "$failures" -eq 0 ]
