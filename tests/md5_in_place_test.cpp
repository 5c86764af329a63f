// The signing path's digest of a message padded where it lies (internal
// function) against libcrypto's MD5.
#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "md5/md5.h"
#include "tests/support/oracle.h"

namespace {

// Every length up to a few blocks, and some longer ones: the padding takes
// one block or spills into a second, and nothing past the last padded block
// is touched.
TEST(Md5InPlace, MatchesMd5AndWritesOnlyThePadding) {
    std::mt19937 rng(7);
    std::vector<size_t> lengths;
    for (size_t length = 0; length <= 300; ++length) lengths.push_back(length);
    for (size_t length : {1000, 4095, 4096, 4097, 100000}) lengths.push_back(length);
    for (size_t length : lengths) {
        std::string message(length, '\0');
        for (char &c : message) c = static_cast<char>(rng());
        const size_t padded = (length + 8) / 64 * 64 + 64;
        ASSERT_LE(padded, length + ruxo::md5::kPaddingSlack);

        // Guard bytes after the slack show a write past the padding.
        std::vector<uint8_t> buffer(length + ruxo::md5::kPaddingSlack + 16, 0xa5);
        memcpy(buffer.data(), message.data(), length);
        uint8_t digest[ruxo::md5::kDigestLength];
        ruxo::md5::digestInPlace(buffer.data(), length, digest);

        EXPECT_EQ(std::string(reinterpret_cast<char *>(digest), sizeof digest),
                  ruxo_test::oracleMd5(message))
            << length << " bytes";
        EXPECT_EQ(memcmp(buffer.data(), message.data(), length), 0) << "the message changed, " << length;
        for (size_t i = padded; i < buffer.size(); ++i) {
            ASSERT_EQ(buffer[i], 0xa5) << "byte " << i << " past the padding written, " << length;
        }
    }
}

}  // namespace
