#!/usr/bin/env bash
# The signing-key setting refuses every kind of bad key file, and release
# and Android builds refuse to configure without one or with a key whose
# bytes are in the repository.
# Usage: key_setting_test.sh CMAKE SOURCE_DIR WORK_DIR
set -u
cmake=$1 src=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
failures=0

good=$(printf 'K%.0s' $(seq 28))
printf '%s' "$good" > "$work/good.key"
printf '%s\n' "$good" > "$work/newline.key"
printf '%s' "${good:1}" > "$work/short.key"
{ printf 'abc'; printf '\000'; printf '%s' "${good:4}"; } > "$work/zero.key"
{ printf '%s' "${good:1}"; printf '\377'; } > "$work/ff.key"

# expect_refused NAME EXPECTED_MESSAGE_PATTERN COMMAND...
expect_refused() {
  local name=$1 pattern=$2; shift 2
  local out
  if out=$("$@" 2>&1); then
    echo "FAIL $name: accepted"; failures=$((failures + 1)); return
  fi
  # CMake wraps long messages at a width that depends on the paths in them,
  # so the pattern is matched against the output with whitespace collapsed.
  if ! grep -q -E "$pattern" <<<"$(tr -s '[:space:]' ' ' <<<"$out")"; then
    echo "FAIL $name: message does not match '$pattern':"; echo "$out"
    failures=$((failures + 1)); return
  fi
  echo "ok   $name"
}

scramble() { "$cmake" -DKEY_FILE="$1" -DOUTPUT="$work/out.inc" -P "$src/cmake/SigningKey.cmake"; }

expect_refused missing "no such file" scramble "$work/absent.key"
expect_refused newline "holds 29 bytes.*exactly 28 bytes.*trailing newline" scramble "$work/newline.key"
expect_refused short "holds 27 bytes" scramble "$work/short.key"
expect_refused zero-byte "0x00 byte at offset 3" scramble "$work/zero.key"
expect_refused ff-byte "0xFF byte at offset 27" scramble "$work/ff.key"

if scramble "$work/good.key" >/dev/null 2>&1 && [ "$(grep -o '0x' "$work/out.inc" | wc -l)" -eq 29 ] \
   && grep -q '0xb4' "$work/out.inc" && ! grep -q 'K' "$work/out.inc"; then
  echo "ok   good key scrambled"
else
  echo "FAIL good key: not scrambled as expected"; failures=$((failures + 1))
fi

configure() {
  local dir=$1; shift
  "$cmake" -S "$src" -B "$work/$dir" -DRUXO_BUILD_TOOLS=OFF -DRUXO_BUILD_TESTS=OFF "$@"
}
expect_refused release-without-key "RUXO_SIGNING_KEY_FILE is not set" configure release -DCMAKE_BUILD_TYPE=Release
expect_refused minsizerel-without-key "RUXO_SIGNING_KEY_FILE is not set" configure minsize -DCMAKE_BUILD_TYPE=MinSizeRel
expect_refused android-without-key "RUXO_SIGNING_KEY_FILE is not set" configure android -DANDROID=ON
expect_refused configure-bad-key "holds 29 bytes" configure badkey -DRUXO_SIGNING_KEY_FILE="$work/newline.key"

# Keys whose bytes are in the repository are refused by shipping builds
# whatever their path: named directly, or copied elsewhere.
cp "$src/signing/development.key" "$work/copy-of-development.key"
cp "$src/vectors/test-signing-2.key" "$work/copy-of-second-vectors-key.key"
for entry in "release:Release:$src/signing/development.key:the development key" \
             "release-copy:Release:$work/copy-of-development.key:the development key" \
             "minsizerel-test-key:MinSizeRel:$src/tests/data/test-signing.key:the test suite's key" \
             "android-test-key:Debug:$src/tests/data/test-signing.key:the test suite's key:-DANDROID=ON" \
             "release-vectors-key:Release:$src/vectors/test-signing.key:the test vectors' key" \
             "release-second-vectors-key:Release:$work/copy-of-second-vectors-key.key:the test vectors' second key" \
             "android-second-vectors-key:Debug:$src/vectors/test-signing-2.key:the test vectors' second key:-DANDROID=ON"; do
  IFS=: read -r name type file what extra <<<"$entry"
  expect_refused "$name" "holds $what .*in this repository. Release and Android builds need the real key" \
    configure "$name" -DCMAKE_BUILD_TYPE="$type" -DRUXO_SIGNING_KEY_FILE="$file" $extra
done
if out=$(configure optin -DCMAKE_BUILD_TYPE=Release -DRUXO_ALLOW_NON_SECRET_KEY=ON \
           -DRUXO_SIGNING_KEY_FILE="$src/tests/data/test-signing.key" 2>&1) &&
   grep -q "RUXO_ALLOW_NON_SECRET_KEY is ON" <<<"$out"; then
  echo "ok   the named opt-in lets a release build hold the test key, with a warning"
else
  echo "FAIL opt-in: refused, or no warning"; echo "$out"; failures=$((failures + 1))
fi

# A 28th byte that is a line ending may be real: a warning, not a refusal.
{ printf '%s' "${good:1}"; printf '\n'; } > "$work/ends-in-newline.key"
if out=$(scramble "$work/ends-in-newline.key" 2>&1) &&
   grep -q "ends in a line-ending byte (0x0A) at offset 27" <<<"$(tr -s '[:space:]' ' ' <<<"$out")"; then
  echo "ok   a key ending in a newline byte is accepted with a warning"
else
  echo "FAIL key ending in a newline byte: refused or no warning"; echo "$out"; failures=$((failures + 1))
fi

if out=$(configure devkey -DCMAKE_BUILD_TYPE=Debug 2>&1) && grep -q "DEVELOPMENT signing key" <<<"$out"; then
  echo "ok   development key with a warning"
else
  echo "FAIL development build: no warning or configure failed"; echo "$out"; failures=$((failures + 1))
fi
if out=$(configure releasekey -DCMAKE_BUILD_TYPE=Release -DRUXO_SIGNING_KEY_FILE="$work/good.key" 2>&1) \
   && ! grep -q "DEVELOPMENT" <<<"$out" && ! grep -q "$good" <<<"$out" \
   && ! grep -rq "$good" "$work/releasekey"; then
  echo "ok   release build with a key; the key is in no build file"
else
  echo "FAIL release build with a key"; echo "$out"; failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
