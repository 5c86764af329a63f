#!/bin/bash
# Each documented set of the project's jars resolves on the module path, as a
# modular application loads them (each jar an automatic module, named by its
# manifest): `java -p SET --add-modules ALL-MODULE-PATH -version` fails with a
# java.lang.module.ResolutionException when two modules hold one package, and
# with a FindException when a jar is missing or unreadable.
#
#   module_path_test.sh JAVA JAR WORK_DIR SET...
#
# JAVA and JAR are the JDK's tools, WORK_DIR a folder for the control jar, and
# each SET a ":"-separated list of jars. The control comes first: the first
# SET's first jar beside a jar of another module name that holds one of its
# packages must be refused, or this test could not tell a refusal.
set -u
java=$1 jar=$2 work=$3
shift 3
passed=0 failed=0

resolves() {  # resolves SET: 0 when the boot layer resolves, its output in $output
  output=$("$java" -p "$1" --add-modules ALL-MODULE-PATH -version 2>&1)
}

report() {  # report NAME OK
  if [ "$2" = yes ]; then
    echo "ok   $1"
    passed=$((passed + 1))
  else
    echo "FAIL $1"
    printf '%s\n' "$output" | sed 's/^/     /'
    failed=$((failed + 1))
  fi
}

# The control: a second module that holds a package of the first set's first jar.
first=${1%%:*}
rm -rf "$work" && mkdir -p "$work/classes"
class=$(unzip -Z1 "$first" | grep -m1 '\.class$')
(cd "$work/classes" && unzip -q "$first" "$class")
printf 'Automatic-Module-Name: ruxo.split.control\n' > "$work/manifest"
"$jar" --create --file "$work/split-control.jar" --manifest "$work/manifest" -C "$work/classes" .
if resolves "$first:$work/split-control.jar"; then
  report "a package in two modules is refused (control)" no
else
  case "$output" in
    *ResolutionException*) report "a package in two modules is refused (control)" yes ;;
    *) report "a package in two modules is refused (control): no ResolutionException" no ;;
  esac
fi

for set in "$@"; do
  names=$(printf '%s' "$set" | tr ':' '\n' | xargs -n1 basename | paste -sd ' ')
  if resolves "$set"; then
    report "$names" yes
  else
    report "$names" no
  fi
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
