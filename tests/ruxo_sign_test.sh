#!/usr/bin/env bash
# ruxo-sign in each mode, its exit statuses, and that it never prints the key.
# Expected signatures come from coreutils' md5sum over canonical string + key.
# Usage: ruxo_sign_test.sh KEY_FILE TOOL [EMULATOR...] (the tool command last
# words may be an emulator followed by the tool)
set -u
key_file=$1; shift
tool=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
all_output="$work/all-output"

fail() { echo "FAIL $*"; failures=$((failures + 1)); }

# run NAME EXPECTED_STATUS [--stdin FILE] ARGS... : output in $work/NAME.out/.err
run() {
  local name=$1 want=$2; shift 2
  local input=/dev/null
  if [ "${1:-}" = --stdin ]; then input=$2; shift 2; fi
  "${tool[@]}" "$@" <"$input" >"$work/$name.out" 2>"$work/$name.err"
  local got=$?
  cat "$work/$name.out" "$work/$name.err" >>"$all_output"
  [ "$got" -eq "$want" ] || fail "$name: exit status $got, expected $want"
}

expect_out() {
  local name=$1 expected=$2
  [ "$(cat "$work/$name.out")" = "$expected" ] ||
    fail "$name: printed '$(cat "$work/$name.out")', expected '$expected'"
}

signature() { { printf '%s' "$1"; cat "$key_file"; } | md5sum | cut -c1-32; }

run sign 0 'b=2&a=1' '' 'c'
expect_out sign "b=2&a=1&SIGN=$(signature 'a=1&b=2')
&SIGN=$(signature '')
c&SIGN=$(signature 'c=')"

printf 'b=2&a=1\nIMSI=1&IMEI=2&\n' >"$work/lines"
run sign-stdin 0 --stdin "$work/lines"
expect_out sign-stdin "b=2&a=1&SIGN=$(signature 'a=1&b=2')
IMSI=1&IMEI=2&&SIGN=$(signature 'IMEI=2&IMSI=1')"

run dash-params 0 -- '-x=1&a'
expect_out dash-params "-x=1&a&SIGN=$(signature '-x=1&a=')"

run canonical 0 --canonical 'b=2&a=1&c' 'k=1&k=3&k=2&a'
expect_out canonical "a=1&b=2&c=
a=&k=3&k=2&k=1"

good="b=2&a=1&SIGN=$(signature 'a=1&b=2')"
tampered="b=2&a=2&SIGN=$(signature 'a=1&b=2')"
# The split is at the last marker: the first belongs to the parameters.
nested="x=1&SIGN=abc&SIGN=$(signature 'SIGN=abc&x=1')"
run verify-good 0 --verify "$good" "$nested"
expect_out verify-good "ok
ok"
run verify-bad 1 --verify "$good" "$tampered" "no-marker" "${good^^}" "${good}0"
expect_out verify-bad "ok
bad
bad
bad
bad"
printf '%s\n%s\n' "$good" "$good" >"$work/signed-lines"
run verify-stdin 0 --stdin "$work/signed-lines" --verify
expect_out verify-stdin "ok
ok"

run help 0 --help
grep -q '^usage: ruxo-sign' "$work/help.out" || fail "help: no usage text"
run unknown-option 2 --bogus 'a=1'
grep -q 'unknown or repeated option' "$work/unknown-option.err" || fail "unknown-option: no message"
[ -s "$work/unknown-option.out" ] && fail "unknown-option: printed to standard output"
run two-modes 2 --verify --canonical 'a=1'
printf 'a=1\0b\n' >"$work/zero-line"
run zero-byte-line 1 --stdin "$work/zero-line"
grep -q 'zero byte' "$work/zero-byte-line.err" || fail "zero-byte-line: no message"

# The key never appears in anything the tool printed, in any mode or error:
# not even 8 consecutive bytes of it.
key_length=$(wc -c <"$key_file")
for ((at = 0; at + 8 <= key_length; ++at)); do
  tail -c +$((at + 1)) "$key_file" | head -c 8; echo
done >"$work/key-windows"
if grep -q -F -f "$work/key-windows" "$all_output"; then
  fail "key bytes appear in the tool's output"
fi

[ "$failures" -eq 0 ] && echo "all ruxo-sign checks passed" || { echo "$failures failure(s)"; exit 1; }
