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
run help-short 0 -h
cmp -s "$work/help.out" "$work/help-short.out" || fail "-h: not the same text as --help"
for topic in -- --key-file --strict 'lower-case hex' "'\\r'" 'empty line' \
             'Options come before the first string'; do
  grep -q -F -- "$topic" "$work/help.out" || fail "help: does not mention $topic"
done
run unknown-option 2 --bogus 'a=1'
grep -q 'unknown or repeated option' "$work/unknown-option.err" || fail "unknown-option: no message"
[ -s "$work/unknown-option.out" ] && fail "unknown-option: printed to standard output"
run two-modes 2 --verify --canonical 'a=1'
run strict-without-verify 2 --strict 'a=1'
grep -q -- '--strict applies only with --verify' "$work/strict-without-verify.err" ||
  fail "strict-without-verify: no message"
run key-file-without-file 2 --key-file
grep -q -- '--key-file needs a FILE' "$work/key-file-without-file.err" ||
  fail "key-file-without-file: no message"

# Options come before the first string; later arguments are strings.
run option-after-string 0 'a=1' --verify
expect_out option-after-string "a=1&SIGN=$(signature 'a=1')
--verify&SIGN=$(signature '--verify=')"

# Standard input: a "\r\n" line end loses its "\r" (a "\r" elsewhere stays),
# an empty line is the empty string, and a last line needs no "\n".
cr=$'\r'
printf 'b=2&a=1\r\n\r\nx=\ry\r\nc' >"$work/crlf-lines"
run crlf-lines 0 --stdin "$work/crlf-lines"
expect_out crlf-lines "b=2&a=1&SIGN=$(signature 'a=1&b=2')
&SIGN=$(signature '')
x=${cr}y&SIGN=$(signature "x=${cr}y")
c&SIGN=$(signature 'c=')"
printf '%s\r\n' "$good" >"$work/crlf-signed"
run verify-crlf 0 --stdin "$work/crlf-signed" --verify
expect_out verify-crlf "ok"

# A line with a zero byte is reported and skipped; the lines after it are
# still handled, and the exit status says that one was skipped.
printf 'a=1\0b\nb=2\n' >"$work/zero-line"
run zero-byte-line 1 --stdin "$work/zero-line"
grep -q 'line 1 holds a zero byte; skipped' "$work/zero-byte-line.err" ||
  fail "zero-byte-line: no message"
expect_out zero-byte-line "b=2&SIGN=$(signature 'b=2')"

# Nothing to verify is an error; nothing to sign is not.
run verify-nothing 1 --stdin /dev/null --verify
grep -q 'nothing to verify' "$work/verify-nothing.err" || fail "verify-nothing: no message"
run sign-nothing 0 --stdin /dev/null
expect_out sign-nothing ""

# What follows the last marker must be exactly 32 lower-case hex digits.
digits=${good##*=}
run verify-malformed 1 --verify "${good%?}" "${good}x" "${good}&SIGN=" "b=2&a=1&SIGN=$digits$digits"
expect_out verify-malformed "bad
bad
bad
bad"

# --strict: the tokenizer drops what each of these adds, so the signature of
# 'amount=1&to=alice' verifies for all of them; only --strict refuses them.
sig=$(signature 'amount=1&to=alice')
moved=()
for variant in 'amount=1=000&to=alice' 'amount==1&to=alice' 'amount=1&to=alice=mallory' \
               '=amount=1&to=alice' 'to=alice&amount=1&' 'to=alice&&amount=1'; do
  moved+=("$variant&SIGN=$sig")
done
run verify-moved 0 --verify "${moved[@]}"
expect_out verify-moved "$(printf 'ok\n%.0s' "${moved[@]}")"
run verify-moved-strict 1 --verify --strict "${moved[@]}"
expect_out verify-moved-strict "$(printf 'bad\n%.0s' "${moved[@]}")"
run verify-strict-normal 0 --strict --verify "amount=1&to=alice&SIGN=$sig" \
  "&SIGN=$(signature '')" "b=&a=1&SIGN=$(signature 'a=1&b=')"
expect_out verify-strict-normal "ok
ok
ok"

# --key-file: a key given at run time, by the build setting's rules.
other_key="$work/other.key"
printf '%s' 'Zq8#Lm3$Wv6!Tp1%Rk4^Hx7&Jn2*' >"$other_key"
other_signature() { { printf '%s' "$1"; cat "$2"; } | md5sum | cut -c1-32; }
run key-file-sign 0 --key-file "$other_key" 'b=2&a=1'
expect_out key-file-sign "b=2&a=1&SIGN=$(other_signature 'a=1&b=2' "$other_key")"
run key-file-verify 1 --key-file "$other_key" --verify \
  "b=2&a=1&SIGN=$(other_signature 'a=1&b=2' "$other_key")" "$good"
expect_out key-file-verify "ok
bad"
run key-file-canonical 0 --canonical --key-file "$other_key" 'b=2&a=1'
expect_out key-file-canonical 'a=1&b=2'

key28=$(cat "$other_key")
printf '%s\n' "$key28" >"$work/newline.key"
printf '%s' "${key28:1}" >"$work/short.key"
{ printf 'abc\0'; printf '%s' "${key28:4}"; } >"$work/zero.key"
{ printf '%s' "${key28:1}"; printf '\377'; } >"$work/ff.key"
mkdir -p "$work/dir.key"
# name|key file|message after "ruxo-sign: --key-file: "
while IFS='|' read -r name file message; do
  run "$name" 2 --key-file "$file" 'a=1'
  grep -q -F -- "ruxo-sign: --key-file: $message" "$work/$name.err" ||
    fail "$name: message '$(cat "$work/$name.err")' lacks '$message'"
  [ -s "$work/$name.out" ] && fail "$name: printed to standard output"
done <<CASES
key-file-missing|$work/absent.key|no such file: $work/absent.key
key-file-newline|$work/newline.key|$work/newline.key holds 29 bytes; the signing key is exactly 28 bytes (a trailing newline is the usual cause of 29).
key-file-short|$work/short.key|$work/short.key holds 27 bytes
key-file-zero|$work/zero.key|$work/zero.key has a 0x00 byte at offset 3; key bytes must not be zero.
key-file-ff|$work/ff.key|$work/ff.key has a 0xFF byte at offset 27; such a byte would cut the stored key short, so it is refused.
key-file-directory|$work/dir.key|cannot read $work/dir.key
CASES
# A 28th byte that is a line ending may be real: accepted, with a warning.
{ printf '%s' "${key28:1}"; printf '\r'; } >"$work/ends-in-cr.key"
run key-file-ends-in-cr 0 --key-file "$work/ends-in-cr.key" ''
grep -q -F 'warning: '"$work"'/ends-in-cr.key ends in a line-ending byte (0x0D) at offset 27' \
  "$work/key-file-ends-in-cr.err" || fail "key-file-ends-in-cr: no warning"
expect_out key-file-ends-in-cr "&SIGN=$(other_signature '' "$work/ends-in-cr.key")"

# No key ever appears in anything the tool printed, in any mode or error:
# not even 8 consecutive bytes of it.
for key in "$key_file" "$other_key"; do
  for ((at = 0; at + 8 <= 28; ++at)); do
    tail -c +$((at + 1)) "$key" | head -c 8; echo
  done
done >"$work/key-windows"
if grep -q -F -f "$work/key-windows" "$all_output"; then
  fail "key bytes appear in the tool's output"
fi

[ "$failures" -eq 0 ] && echo "all ruxo-sign checks passed" || { echo "$failures failure(s)"; exit 1; }
