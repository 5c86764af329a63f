// Fuzzing MD5: the message fed to MD5Update in random pieces (zero-length
// ones included) must give the digest of one call and libcrypto's; the
// context must read all zero after MD5Final; pakri_md5_encode must give the
// same digits in upper case and write exactly 32 bytes.
//
// Input layout: the last byte gives the number of pieces (up to 255), the
// bytes before it, from the end backwards, their sizes (two bytes each, 0 to
// 300), and what is left at the front is the message.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "include/ruxo_core.h"
#include "tests/support/oracle.h"

namespace {

[[noreturn]] void fail(const char *what, size_t length) {
    fprintf(stderr, "%s (message of %zu bytes)\n", what, length);
    abort();
}

std::string digestHex(const unsigned char digest[16]) {
    return ruxo_test::toHex(std::string(reinterpret_cast<const char *>(digest), 16));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    std::vector<size_t> pieces(in.ConsumeIntegral<uint8_t>());
    for (size_t &piece : pieces) piece = in.ConsumeIntegralInRange<size_t>(0, 300);
    const std::string message = in.ConsumeRemainingBytesAsString();
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(message.data());
    const std::string expected = ruxo_test::toHex(ruxo_test::oracleMd5(message.data(), message.size()));

    // One call.
    MD5_CTX ctx;
    unsigned char digest[16];
    MD5Init(&ctx);
    MD5Update(&ctx, bytes, static_cast<unsigned int>(message.size()));
    MD5Final(digest, &ctx);
    if (digestHex(digest) != expected) fail("one MD5Update differs from libcrypto", message.size());

    // Random pieces; the last piece takes what is left.
    MD5Init(&ctx);
    size_t at = 0;
    for (size_t piece : pieces) {
        if (piece > message.size() - at) piece = message.size() - at;
        MD5Update(&ctx, bytes + at, static_cast<unsigned int>(piece));
        at += piece;
    }
    MD5Update(&ctx, bytes + at, static_cast<unsigned int>(message.size() - at));
    MD5Final(digest, &ctx);
    if (digestHex(digest) != expected) fail("MD5Update in pieces differs from libcrypto", message.size());
    const unsigned char *raw = reinterpret_cast<const unsigned char *>(&ctx);
    for (size_t i = 0; i < sizeof ctx; ++i) {
        if (raw[i] != 0) fail("MD5Final left the context non-zero", message.size());
    }

    // The hex text of the bytes up to the first zero.
    const std::string text(message.c_str());
    char out[40];
    memset(out, '#', sizeof out);
    pakri_md5_encode(text.c_str(), out);
    std::string upper = ruxo_test::toHex(ruxo_test::oracleMd5(text.data(), text.size()));
    for (char &c : upper) c = static_cast<char>(c >= 'a' && c <= 'f' ? c - 32 : c);
    if (std::string(out, 32) != upper) fail("pakri_md5_encode differs from libcrypto", text.size());
    for (size_t i = 32; i < sizeof out; ++i) {
        if (out[i] != '#') fail("pakri_md5_encode wrote past 32 bytes", text.size());
    }
    return 0;
}
