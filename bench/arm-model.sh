#!/usr/bin/env bash
# Cycles per 64-byte block of the MD5 block loop on ARM cores, as llvm-mca's
# scheduling models predict them: the library's compress() (md5/md5.cpp)
# beside the block function of Debian's libcrypto for the same ABI.
#
#   bench/arm-model.sh [--keep]
#
# The figures come from a model of each core, not from hardware. The loop
# body is taken from the compiled object (or the library) with objdump and
# fed to llvm-mca, which runs it for a number of iterations; the cycles per
# iteration are the cycles per block, since each iteration digests one block
# and the chaining value is carried from one iteration to the next.
#
# Builds: GCC with the exact flags of the linux-aarch64 / linux-armhf presets
# (read from a configure of those presets), and Clang 14 (the Android NDK's
# compiler family) with the same flags on the same targets, -O2. For armv7
# each compiler emits its default instruction set: Debian's GCC Thumb-2,
# Clang ARM; a third row gives Clang's Thumb-2 (-mthumb), which is what the
# NDK builds armeabi-v7a with by default.
#
# LLVM has Cortex-A55 and Cortex-A76 models only for AArch64. For armv7
# (AArch32) the rows use the AArch32 models it has: Cortex-R52 (in-order,
# dual issue, like the A55) and Cortex-A57 (out of order, 3-wide).
#
# Work files (objects, loop bodies) go to build/arm-model/ and are removed
# at the end unless --keep is given. Nothing here checks a figure.
set -euo pipefail
cd "$(dirname "$0")/.."

keep=0
case "${1:-}" in
  --keep) keep=1 ;;
  "") ;;
  *) echo "usage: $0 [--keep]" >&2; exit 2 ;;
esac

scripts/ensure-packages.sh \
  cmake make llvm-14 clang-14 \
  g++-aarch64-linux-gnu g++-arm-linux-gnueabihf \
  libssl3:arm64 libssl3:armhf

mca=llvm-mca-14
iterations=200
work=build/arm-model
mkdir -p "${work}"
[ "${keep}" -eq 1 ] || trap 'rm -rf "${work}"' EXIT

# Prints the loop of the largest backward branch (within the listing) in an
# `objdump -d --no-show-raw-insn` listing as assembly llvm-mca reads:
# addresses, symbol names and comments dropped, the closing branch aimed at
# a label. On 32-bit ARM the first line says whether the code is Thumb (an
# instruction at an address that is not a multiple of 4) or ARM.
loop_body_awk='
function hex(s,   i, v) {
    v = 0; s = tolower(s); sub(/^0x/, "", s)
    for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
    return v
}
/^ *[0-9a-f]+:\t/ {
    addr = hex(substr($1, 1, length($1) - 1))
    line = $0
    sub(/^ *[0-9a-f]+:\t/, "", line)
    sub(/[ \t]*<[^>]*>/, "", line)
    sub(/[ \t]*(\/\/|@|;).*$/, "", line)
    # LLVM takes a Thumb-2 load or store with a negative offset only
    # without the .w qualifier (it has a single encoding anyway).
    if (arch == "arm" && line ~ /^(ldr|str)[a-z]*\.w[ \t].*#-/) sub(/\.w/, "", line)
    n++; A[n] = addr; L[n] = line
    if (addr % 4 == 2) thumb = 1
    if (match(line, /^(b|b\.[a-z][a-z]|b[a-z][a-z]|cbn?z|tbn?z)(\.[wn])?[ \t]/)) {
        k = split(line, ops, /[ \t,]+/)
        t = hex(ops[k])
        if (t >= A[1] && t < addr && addr - t > span) { last = n; target = t; span = addr - t }
    }
}
END {
    if (!last) { print "no loop found" > "/dev/stderr"; exit 1 }
    if (arch == "arm") print (thumb ? "@ isa: thumb" : "@ isa: arm")
    for (i = 1; i <= last; i++) {
        if (A[i] < target) continue
        if (A[i] == target) print ".Lloop:"
        line = L[i]
        if (i == last) sub(/[^ \t,]+$/, ".Lloop", line)
        print "\t" line
    }
}'

# The compile command of md5/md5.cpp in a preset, as the preset's configure
# writes it to compile_commands.json, without its -o and -c arguments and
# without -Werror (this is a measurement, not a lint).
preset_md5_flags() {
  local preset=$1 line
  local dir="${work}/${preset}"
  cmake --preset "${preset}" -B "${dir}" -DRUXO_BUILD_TESTS=OFF -DRUXO_BUILD_TOOLS=OFF \
    -DRUXO_WITH_JAVA=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >"${dir}.configure.log" 2>&1 ||
    { cat "${dir}.configure.log" >&2; exit 1; }
  line=$(grep -B1 '"file": ".*/md5/md5\.cpp"' "${dir}/compile_commands.json" |
         sed -n 's/^ *"command": "\(.*\)",$/\1/p' | sed 's/\\"/"/g')
  [ -n "${line}" ] || { echo "no compile command for md5/md5.cpp in ${preset}" >&2; exit 1; }
  local -a words out=()
  read -ra words <<<"${line}"
  local i=1
  while [ "${i}" -lt "${#words[@]}" ]; do
    case "${words[i]}" in
      -o|-c) i=$((i + 2)); continue ;;
      -Werror) ;;
      *) out+=("${words[i]}") ;;
    esac
    i=$((i + 1))
  done
  echo "${words[0]} ${out[*]}"
}

# Cycles per iteration of a loop body file on one model.
cycles() {
  local triple=$1 cpu=$2 file=$3 total
  total=$("${mca}" -mtriple="${triple}" -mcpu="${cpu}" -iterations="${iterations}" "${file}" |
          sed -n 's/^Total Cycles: *//p')
  [ -n "${total}" ] || { echo "llvm-mca gave no cycle count for ${file}" >&2; exit 1; }
  echo $(( (total + iterations / 2) / iterations ))
}

triple_of() {  # the llvm-mca triple for a loop body of an ABI
  local abi=$1 file=$2
  if [ "${abi}" = aarch64 ]; then echo aarch64-linux-gnu
  elif grep -qx '@ isa: thumb' "${file}"; then echo thumbv7a-linux-gnueabihf
  else echo armv7a-linux-gnueabihf
  fi
}

# Writes the loop body of our compress() built by `compiler...` to $1.
ours_loop() {
  local out=$1 abi=$2; shift 2
  local obj="${out%.s}.o" objdump
  objdump=$([ "${abi}" = aarch64 ] && echo aarch64-linux-gnu-objdump || echo arm-linux-gnueabihf-objdump)
  # shellcheck disable=SC2068  # the flags are words
  $@ -c md5/md5.cpp -o "${obj}"
  local sym
  sym=$(${objdump%objdump}nm "${obj}" | awk '$3 ~ /compress/ { print $3; exit }')
  [ -n "${sym}" ] || { echo "compress() not found in ${obj}" >&2; exit 1; }
  "${objdump}" -d --no-show-raw-insn --disassemble="${sym}" "${obj}" |
    awk -v arch="$([ "${abi}" = aarch64 ] && echo aarch64 || echo arm)" "${loop_body_awk}" >"${out}"
}

# Writes the loop body of libcrypto's MD5 block function for an ABI to $1:
# the static function that the exported MD5_Transform branches to, up to the
# next exported symbol.
libcrypto_loop() {
  local out=$1 abi=$2 triple lib start stop objdump arch
  if [ "${abi}" = aarch64 ]; then triple=aarch64-linux-gnu; arch=aarch64
  else triple=arm-linux-gnueabihf; arch=arm
  fi
  lib=/usr/lib/${triple}/libcrypto.so.3
  objdump=${triple}-objdump
  local transform next
  transform=$("${triple}-nm" -D --defined-only "${lib}" | awk '$3 ~ /^MD5_Transform(@|$)/ { print $1 }')
  [ -n "${transform}" ] || { echo "no MD5_Transform in ${lib}" >&2; exit 1; }
  next=$(printf '%x' $((0x${transform} + 64)))
  start=$("${objdump}" -d --no-show-raw-insn --start-address="0x${transform}" --stop-address="0x${next}" "${lib}" |
          awk '/^ *[0-9a-f]+:\t(b|b\.w|bl)\t[0-9a-f]+/ { split($0, f, "\t"); split(f[3], t, " "); print t[1]; exit }')
  [ -n "${start}" ] || { echo "MD5_Transform of ${lib} branches nowhere" >&2; exit 1; }
  stop=$("${triple}-nm" -D --defined-only "${lib}" |
         awk -v s="${start}" 'function hex(x, i, v) { v = 0; for (i = 1; i <= length(x); i++) v = v * 16 + index("0123456789abcdef", substr(x, i, 1)) - 1; return v }
              { a = hex($1); if (a > hex(s) && (best == "" || a < hex(best))) best = $1 } END { print best }')
  "${objdump}" -d --no-show-raw-insn --start-address="0x${start}" --stop-address="0x${stop}" "${lib}" |
    awk -v arch="${arch}" "${loop_body_awk}" >"${out}"
}

gcc64=$(preset_md5_flags linux-aarch64)
gcc32=$(preset_md5_flags linux-armhf)
# The same flags with Clang for the same target instead of the preset's GCC.
clang64="clang++-14 --target=aarch64-linux-gnu ${gcc64#* }"
clang32="clang++-14 --target=armv7a-linux-gnueabihf -mfpu=neon -mfloat-abi=hard ${gcc32#* }"

ours_loop "${work}/gcc-aarch64.s" aarch64 ${gcc64}
ours_loop "${work}/clang-aarch64.s" aarch64 ${clang64}
ours_loop "${work}/gcc-armv7.s" armv7 ${gcc32}
ours_loop "${work}/clang-armv7.s" armv7 ${clang32}
ours_loop "${work}/clang-thumb-armv7.s" armv7 ${clang32} -mthumb
libcrypto_loop "${work}/libcrypto-aarch64.s" aarch64
libcrypto_loop "${work}/libcrypto-armv7.s" armv7

echo "MD5 block loop, cycles per 64-byte block (llvm-mca $(${mca} --version | sed -n 's/.*LLVM version //p'), a model, not hardware)"
echo "ours: md5/md5.cpp compress(); libcrypto: Debian's libssl3 $(dpkg-query -W -f='${Version}' libssl3:arm64) block function"
echo "ours/lib below 1: ours takes fewer cycles"
echo
printf '%-8s %-28s %-12s %6s %10s %8s\n' ABI build model ours libcrypto ours/lib
row() {
  local abi=$1 build=$2 file=$3 cpu=$4 ours lib triple
  triple=$(triple_of "${abi}" "${file}")
  ours=$(cycles "${triple}" "${cpu}" "${file}")
  lib=$(cycles "$(triple_of "${abi}" "${work}/libcrypto-${abi}.s")" "${cpu}" "${work}/libcrypto-${abi}.s")
  printf '%-8s %-28s %-12s %6d %10d %8s\n' "${abi}" "${build}" "${cpu}" "${ours}" "${lib}" \
    "$(awk -v o="${ours}" -v l="${lib}" 'BEGIN { printf "%.3f", o / l }')"
}
for cpu in cortex-a55 cortex-a76; do
  row aarch64 "clang -O2" "${work}/clang-aarch64.s" "${cpu}"
  row aarch64 "GCC, linux-aarch64 preset" "${work}/gcc-aarch64.s" "${cpu}"
done
for cpu in cortex-r52 cortex-a57; do
  row armv7 "clang -O2 (ARM)" "${work}/clang-armv7.s" "${cpu}"
  row armv7 "clang -O2 -mthumb (Thumb-2)" "${work}/clang-thumb-armv7.s" "${cpu}"
  row armv7 "GCC, linux-armhf (Thumb-2)" "${work}/gcc-armv7.s" "${cpu}"
done
echo
echo "libcrypto's armv7 loop is $(sed -n 's/^@ isa: //p' "${work}/libcrypto-armv7.s") code."
echo "LLVM models Cortex-A55/A76 for AArch64 only; armv7 uses its AArch32 models"
echo "Cortex-R52 (in-order, dual issue) and Cortex-A57 (out of order, 3-wide)."
[ "${keep}" -eq 0 ] || echo "Loop bodies and objects kept in ${work}/"
