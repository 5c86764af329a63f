// Texts past 32-bit lengths: pakri_md5_encode over more than 4 GiB, a bit
// count that carries into its high word, and splitKvs with a key over 4 GiB. The text is one small block of
// memory mapped over and over, so it costs little real memory.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string.h>

#include <string>

#include "include/ruxo_core.h"
#include "tests/support/oracle.h"

namespace {

constexpr size_t kChunk = size_t{1} << 20;

// A read-only text of `length` non-zero bytes followed by a zero, built from
// one chunk mapped repeatedly. Byte i is 'A' + i % 64 throughout.
class RepeatedText {
public:
    explicit RepeatedText(size_t length) : length_(length) {
        const size_t chunks = length / kChunk;
        mappedSize_ = (chunks + 1) * kChunk;
        void *base = mmap(nullptr, mappedSize_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) return;
        base_ = static_cast<char *>(base);

        const int fd = memfd_create("ruxo-long-text", 0);
        if (fd < 0 || ftruncate(fd, kChunk) != 0) return;
        void *first = mmap(base_, kChunk, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0);
        if (first == MAP_FAILED) return;
        for (size_t i = 0; i < kChunk; ++i) base_[i] = static_cast<char>('A' + i % 64);
        for (size_t c = 1; c < chunks; ++c) {
            if (mmap(base_ + c * kChunk, kChunk, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0) ==
                MAP_FAILED)
                return;
        }
        close(fd);
        // The tail, with the terminating zero, is private memory of its own.
        char *tail = base_ + chunks * kChunk;
        if (mmap(tail, kChunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
                 -1, 0) == MAP_FAILED)
            return;
        const size_t rest = length - chunks * kChunk;
        for (size_t i = 0; i < rest; ++i) tail[i] = static_cast<char>('A' + i % 64);
        tail[rest] = '\0';
        ok_ = true;
    }
    ~RepeatedText() {
        if (base_ != nullptr) munmap(base_, mappedSize_);
    }
    bool ok() const { return ok_; }
    const char *data() const { return base_; }
    size_t length() const { return length_; }

private:
    size_t length_;
    size_t mappedSize_ = 0;
    char *base_ = nullptr;
    bool ok_ = false;
};

std::string upper(std::string s) {
    for (char &c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}

TEST(LongText, EncodesTextsLongerThan4GiB) {
    if (sizeof(size_t) < 8) GTEST_SKIP() << "no room for a 4 GiB text in this address space";
    const RepeatedText text((size_t{1} << 32) + 1234);
    ASSERT_TRUE(text.ok());
    char out[33] = {0};
    pakri_md5_encode(text.data(), out);
    EXPECT_EQ(std::string(out),
              upper(ruxo_test::toHex(ruxo_test::oracleMd5(text.data(), text.length()))));
}

TEST(LongText, BitCountCarriesPast2To29Bytes) {
    const size_t length = (size_t{1} << 29) + 4097;
    const RepeatedText text(length);
    ASSERT_TRUE(text.ok());
    MD5_CTX ctx;
    MD5Init(&ctx);
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    for (size_t at = 0; at < length; at += kChunk * 3) {
        const size_t piece = std::min(kChunk * 3, length - at);
        MD5Update(&ctx, bytes + at, static_cast<unsigned int>(piece));
    }
    EXPECT_EQ(ctx.count[1], 1u);
    unsigned char digest[16];
    MD5Final(digest, &ctx);
    EXPECT_EQ(ruxo_test::toHex(std::string(reinterpret_cast<char *>(digest), 16)),
              ruxo_test::toHex(ruxo_test::oracleMd5(text.data(), length)));
}

// A key longer than 4 GiB among a few pairs: ordered by its whole length.
// The text's bytes run 'A', 'B', ... so the 9-byte key "ABCDEFGHI" is a
// beginning of the long key and sorts before it.
TEST(LongText, SplitKvsOrdersAKeyLongerThan4GiB) {
    if (sizeof(size_t) < 8) GTEST_SKIP() << "no room for a 4 GiB text in this address space";
    const size_t longKey = (size_t{1} << 32) + 8;
    const std::string rest = "&ABCDEFGHI&b&c&d&e";
    RepeatedText text(longKey + rest.size());
    ASSERT_TRUE(text.ok());
    // Only the tail, past 4 GiB, is written: the rest of the pairs, and the
    // zeros that splitKvs writes over the separators.
    char *str = const_cast<char *>(text.data());
    memcpy(str + longKey, rest.data(), rest.size());
    const int count = subStringCount(str, "&");
    ASSERT_EQ(count, 6);
    Kv pairs[6];
    splitKvs(str, "&", "=", count, pairs);
    // Named, so that a failure never prints the 4 GiB key.
    const auto name = [&](const char *key) { return key == str ? std::string("<long key>") : key; };
    const std::string expected[] = {"ABCDEFGHI", "<long key>", "b", "c", "d", "e"};
    for (int i = 0; i < count; ++i) EXPECT_EQ(name(pairs[i].key), expected[i]) << "pair " << i;
}

}  // namespace
