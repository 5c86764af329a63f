// MD5: RFC 1321's test suite fed every way, padding boundaries, the bit
// count, the wiped context, and libcrypto as an oracle.
#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "include/ruxo_core.h"
#include "tests/support/oracle.h"

namespace {

using ruxo_test::oracleMd5Hex;
using ruxo_test::toHex;

struct Vector {
    const char *message;
    const char *digest;
};

// RFC 1321, appendix A.5.
const Vector kRfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

// Digest of `message` fed as pieces of the given sizes (the last piece takes
// what is left), as lower-case hex.
std::string digestInPieces(const std::string &message, const std::vector<size_t> &pieces) {
    MD5_CTX ctx;
    MD5Init(&ctx);
    const auto *bytes = reinterpret_cast<const unsigned char *>(message.data());
    size_t at = 0;
    for (size_t piece : pieces) {
        piece = std::min(piece, message.size() - at);
        MD5Update(&ctx, bytes + at, static_cast<unsigned int>(piece));
        at += piece;
    }
    MD5Update(&ctx, bytes + at, static_cast<unsigned int>(message.size() - at));
    unsigned char digest[16];
    MD5Final(digest, &ctx);
    return toHex(std::string(reinterpret_cast<char *>(digest), 16));
}

std::string encodeHex(const std::string &text) {
    char out[33] = {0};
    pakri_md5_encode(text.c_str(), out);
    return std::string(out);
}

std::string lower(std::string s) {
    for (char &c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

TEST(Md5Rfc1321, OneCall) {
    for (const Vector &v : kRfc1321) EXPECT_EQ(digestInPieces(v.message, {}), v.digest) << v.message;
}

TEST(Md5Rfc1321, OneByteAtATime) {
    for (const Vector &v : kRfc1321) {
        EXPECT_EQ(digestInPieces(v.message, std::vector<size_t>(strlen(v.message), 1)), v.digest)
            << v.message;
    }
}

TEST(Md5Rfc1321, SplitAtEveryOffset) {
    for (const Vector &v : kRfc1321) {
        for (size_t at = 0; at <= strlen(v.message); ++at) {
            EXPECT_EQ(digestInPieces(v.message, {at}), v.digest) << v.message << " split at " << at;
        }
    }
}

TEST(Md5Rfc1321, WithZeroLengthUpdatesBetween) {
    for (const Vector &v : kRfc1321) {
        EXPECT_EQ(digestInPieces(v.message, {0, 3, 0, 0, 5, 0}), v.digest) << v.message;
    }
}

// With len 0 the input is not read, so NULL is allowed: at the start, in a
// partly filled block and on a block boundary. (Copying zero bytes from NULL
// is undefined behaviour, which the sanitizer build stops on.)
TEST(Md5Rfc1321, WithNullZeroLengthUpdates) {
    for (const Vector &v : kRfc1321) {
        const size_t n = strlen(v.message);
        const unsigned char *bytes = reinterpret_cast<const unsigned char *>(v.message);
        MD5_CTX ctx;
        MD5Init(&ctx);
        MD5Update(&ctx, nullptr, 0);
        MD5Update(&ctx, bytes, static_cast<unsigned int>(n / 2));
        MD5Update(&ctx, nullptr, 0);
        MD5Update(&ctx, bytes + n / 2, static_cast<unsigned int>(n - n / 2));
        MD5Update(&ctx, nullptr, 0);
        unsigned char digest[16];
        MD5Final(digest, &ctx);
        EXPECT_EQ(toHex(std::string(reinterpret_cast<char *>(digest), sizeof digest)), v.digest)
            << v.message;
    }
}

TEST(Md5Rfc1321, ThroughHexEncoderInUpperCase) {
    for (const Vector &v : kRfc1321) {
        const std::string hex = encodeHex(v.message);
        EXPECT_EQ(lower(hex), v.digest) << v.message;
        EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << hex;
    }
}

TEST(Md5Padding, LengthsAroundBlockBoundaries) {
    for (size_t length : {55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129}) {
        std::string message(length, 'x');
        for (size_t i = 0; i < length; ++i) message[i] = static_cast<char>('a' + i % 26);
        const std::string expected = oracleMd5Hex(message);
        EXPECT_EQ(digestInPieces(message, {}), expected) << length;
        EXPECT_EQ(digestInPieces(message, {64}), expected) << length << ", a piece ending at 64";
        EXPECT_EQ(digestInPieces(message, {63, 1}), expected) << length;
        EXPECT_EQ(lower(encodeHex(message)), expected) << length;
    }
}

// A message whose bytes all differ within any four, so that loading a word
// from a rounded-down or rotated address (what a cast load can do on ARM)
// changes the digest. Printable, so it also serves as a text.
std::string unevenText(size_t length) {
    std::string text(length, '\0');
    for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>(33 + (i * 7) % 94);
    return text;
}

// Word loads must not depend on the address: the same message digested
// from every offset of a buffer.
TEST(Md5Input, AnyAlignment) {
    const std::string message = unevenText(300);
    const std::string expected = oracleMd5Hex(message);
    std::vector<unsigned char> buffer(message.size() + 16);
    for (size_t offset = 0; offset < 16; ++offset) {
        memcpy(buffer.data() + offset, message.data(), message.size());
        MD5_CTX ctx;
        MD5Init(&ctx);
        MD5Update(&ctx, buffer.data() + offset, static_cast<unsigned int>(message.size()));
        unsigned char digest[16];
        MD5Final(digest, &ctx);
        EXPECT_EQ(toHex(std::string(reinterpret_cast<char *>(digest), 16)), expected) << offset;
    }
}

TEST(Md5Input, EncodesTextAtAnyAlignment) {
    const std::string text = unevenText(200);
    const std::string expected = oracleMd5Hex(text);
    std::vector<char> buffer(text.size() + 1 + 16);
    for (size_t offset = 0; offset < 16; ++offset) {
        memcpy(buffer.data() + offset, text.c_str(), text.size() + 1);
        char out[32];
        pakri_md5_encode(buffer.data() + offset, out);
        EXPECT_EQ(lower(std::string(out, sizeof out)), expected) << offset;
    }
}

TEST(Md5Context, BitCountCarriesIntoHighWord) {
    MD5_CTX ctx = {};
    MD5Init(&ctx);
    ctx.count[0] = 0xFFFFFFF8u;  // one byte short of 2^29 bytes
    const unsigned char byte = 'x';
    MD5Update(&ctx, &byte, 1);
    EXPECT_EQ(ctx.count[0], 0u);
    EXPECT_EQ(ctx.count[1], 1u);

    ctx.count[0] = 0xFFFFFF00u;
    ctx.count[1] = 0;
    const std::vector<unsigned char> block(64, 'y');
    MD5Update(&ctx, block.data(), 64);  // 512 bits: wraps the low word
    EXPECT_EQ(ctx.count[0], 0x100u);
    EXPECT_EQ(ctx.count[1], 1u);
}

TEST(Md5Context, CountHoldsBitsAndBufferHoldsTail) {
    MD5_CTX ctx;
    MD5Init(&ctx);
    const std::string message(70, 'm');
    MD5Update(&ctx, reinterpret_cast<const unsigned char *>(message.data()), 70);
    EXPECT_EQ(ctx.count[0], 560u);
    EXPECT_EQ(ctx.count[1], 0u);
    EXPECT_EQ(memcmp(ctx.buffer, "mmmmmm", 6), 0);
}

TEST(Md5Context, AllZeroAfterFinal) {
    MD5_CTX ctx;
    memset(&ctx, 0xAA, sizeof ctx);
    MD5Init(&ctx);
    MD5Update(&ctx, reinterpret_cast<const unsigned char *>("secret"), 6);
    unsigned char digest[16];
    MD5Final(digest, &ctx);
    const MD5_CTX zero = {};
    EXPECT_EQ(memcmp(&ctx, &zero, sizeof ctx), 0);
}

TEST(Md5Context, InitLeavesBufferAlone) {
    MD5_CTX ctx;
    memset(&ctx, 0x5C, sizeof ctx);
    MD5Init(&ctx);
    for (unsigned char b : ctx.buffer) ASSERT_EQ(b, 0x5C);
    EXPECT_EQ(ctx.state[0], 0x67452301u);
    EXPECT_EQ(ctx.state[3], 0x10325476u);
}

TEST(Md5Encode, WritesExactly32Bytes) {
    char out[40];
    memset(out, '#', sizeof out);
    pakri_md5_encode("", out);
    EXPECT_EQ(std::string(out, 32), "D41D8CD98F00B204E9800998ECF8427E");
    for (size_t i = 32; i < sizeof out; ++i) EXPECT_EQ(out[i], '#') << "byte " << i << " written";
}

// Random messages, in random pieces, against libcrypto.
TEST(Md5Oracle, RandomMessagesInRandomPieces) {
    std::mt19937 rng(1321);
    for (int round = 0; round < 300; ++round) {
        std::string message(rng() % 3000, '\0');
        for (char &c : message) c = static_cast<char>(rng());
        std::vector<size_t> pieces;
        for (size_t total = 0; total < message.size();) {
            pieces.push_back(rng() % 200);
            total += pieces.back();
        }
        ASSERT_EQ(digestInPieces(message, pieces), oracleMd5Hex(message)) << "round " << round;
    }
}

}  // namespace
