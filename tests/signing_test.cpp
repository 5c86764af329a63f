// Signing: getSignedString and getKeyString, with expected values computed
// independently (the literal model and libcrypto, with the key file this
// build was configured with).
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "include/ruxo_core.h"
#include "tests/support/oracle.h"
#include "tests/support/random_text.h"
#include "tests/support/reference_model.h"
#include "tests/support/test_key.h"

namespace {

using ruxo_test::oracleMd5Hex;
using ruxo_test::signingKey;

std::string sign(const std::string &params) {
    char *signedText = getSignedString(params.c_str());
    EXPECT_NE(signedText, nullptr);
    if (signedText == nullptr) return "<null>";
    std::string out(signedText);
    free(signedText);
    return out;
}

struct SignCase {
    std::string params;
    std::string canonical;  // what is digested, before the key
};

std::ostream &operator<<(std::ostream &os, const SignCase &c) { return os << "'" << c.params << "'"; }

class SignCases : public ::testing::TestWithParam<SignCase> {};

TEST_P(SignCases, SignsTheCanonicalStringWithTheKey) {
    const SignCase &c = GetParam();
    EXPECT_EQ(sign(c.params), c.params + "&SIGN=" + oracleMd5Hex(c.canonical + signingKey()));
}

INSTANTIATE_TEST_SUITE_P(
    Canonical, SignCases,
    ::testing::Values(SignCase{"", ""}, SignCase{"b=2&a=1", "a=1&b=2"},
                      SignCase{"IMSI=1&IMEI=2&", "IMEI=2&IMSI=1"}, SignCase{"c", "c="},
                      SignCase{"b=1&b=2&a=0", "a=0&b=2&b=1"}, SignCase{"a=b=c&d=e", "a=b&d=e"},
                      SignCase{"&", "&="}, SignCase{"=", "=="}, SignCase{"a=%26&b=%3D", "a=%26&b=%3D"},
                      SignCase{"IMSI=460001234567890&RIMSI=460001234567890&PMOD=1&"
                               "IMEI=867530912345678&PROD=1&PRON=1&TYPE=1&CTYPE=1&ITYPE=1&"
                               "PLMN=46000",
                               "CTYPE=1&IMEI=867530912345678&IMSI=460001234567890&ITYPE=1&"
                               "PLMN=46000&PMOD=1&PROD=1&PRON=1&RIMSI=460001234567890&TYPE=1"}));

TEST(GetSignedString, LeavesInputUnchangedAndRepeats) {
    const std::string original = "z=9&b=2&a=1&a";
    std::vector<char> input(original.begin(), original.end());
    input.push_back('\0');
    char *first = getSignedString(input.data());
    char *second = getSignedString(input.data());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(first, second);
    EXPECT_EQ(std::string(input.data()), original);
    EXPECT_EQ(strlen(first), original.size() + 38);
    free(first);
    free(second);
}

TEST(GetSignedString, SignatureIsLowerCaseHex) {
    for (const char *params : {"", "A=B", "b=2&a=1", "\xff\x01=\x80"}) {
        const std::string out = sign(params);
        ASSERT_GE(out.size(), 32u);
        const std::string digits = out.substr(out.size() - 32);
        EXPECT_EQ(digits.find_first_not_of("0123456789abcdef"), std::string::npos) << digits;
        EXPECT_EQ(out.substr(0, out.size() - 32), std::string(params) + "&SIGN=");
    }
}

TEST(GetSignedString, EveryByteValueIsTakenAsIs) {
    std::string value;
    for (int c = 1; c < 256; ++c) value += static_cast<char>(c);
    const std::string params = "k=" + value;
    EXPECT_EQ(sign(params), ruxo_test::refSigned(params, signingKey()));
}

// Random parameter strings with repeated keys and odd separators, against
// the literal model.
TEST(GetSignedString, MatchesReferenceOnRandomStrings) {
    std::mt19937 rng(1111);
    const std::string alphabet = "abcAB_0&&&===";
    for (int round = 0; round < 3000; ++round) {
        const std::string params = ruxo_test::randomText(rng, alphabet, 60);
        ASSERT_EQ(sign(params), ruxo_test::refSigned(params, signingKey())) << "'" << params << "'";
    }
}

TEST(GetKeyString, RebuildsTheConfiguredKey) {
    char buf[40];
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(getKeyString(buf), buf);
    EXPECT_EQ(std::string(buf, 28), signingKey());
    EXPECT_EQ(buf[28], '\0');
    for (size_t i = 29; i < sizeof buf; ++i) EXPECT_EQ(buf[i], '#') << "byte " << i << " written";
}

// The built library file never holds the plain key, nor any 8 consecutive
// bytes of it.
TEST(LibraryFile, HoldsNoPlainKeyBytes) {
    std::ifstream in(RUXO_LIBRARY_FILE, std::ios::binary);
    ASSERT_TRUE(in.good()) << RUXO_LIBRARY_FILE;
    const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(image.size(), 1000u);
    const std::string &key = signingKey();
    for (size_t at = 0; at + 8 <= key.size(); ++at) {
        EXPECT_EQ(image.find(key.substr(at, 8)), std::string::npos)
            << "key bytes " << at << ".." << at + 7 << " found in the library";
    }
}

// Plain requests (at most 16 key=value pairs) under 1 KiB are signed in one
// pass on the stack; other requests up to about 415 bytes in scratch on the
// stack, longer ones in malloc'd scratch. All must sign exactly as the
// literal model does: random requests across both lengths, plain ones
// (long values, few pairs) and others (repeated keys, bare keys, runs of
// separators).
TEST(GetSignedString, MatchesReferenceAcrossScratchSizes) {
    std::mt19937 rng(31);
    const char *const keys[] = {"IMSI", "IMEI", "a", "b", "=", "&"};
    for (size_t target = 300; target <= 600; target += 3) {
        std::string params;
        while (params.size() < target) {
            if (!params.empty()) params += rng() % 8 == 0 ? "&&" : "&";
            params += keys[rng() % 6];
            if (rng() % 5 != 0) params += "=" + std::to_string(rng() % 100000);
        }
        ASSERT_EQ(sign(params), ruxo_test::refSigned(params, ruxo_test::signingKey()))
            << params.size() << " bytes: '" << params << "'";
    }
    for (size_t target = 960; target <= 1090; target += 2) {
        // Ten plain pairs with long values, the last one filling up.
        std::string params;
        for (int i = 0; i < 10; ++i) {
            params += (i != 0 ? "&K" : "K") + std::to_string((i * 7) % 10) + "=" + std::string(60, 'v');
        }
        params += "&Z=" + std::string(target > params.size() + 3 ? target - params.size() - 3 : 1, 'w');
        ASSERT_EQ(sign(params), ruxo_test::refSigned(params, ruxo_test::signingKey()))
            << params.size() << " bytes";
    }
}

// A long request with many repeats of a few keys: the 2,000-pair answer is
// exact, not just key-ordered.
TEST(GetSignedString, ThousandsOfPairsWithRepeatedKeys) {
    std::mt19937 rng(8);
    const char *const keys[] = {"PLMN", "IMSI", "IMEI", "TYPE"};
    std::string params;
    for (int i = 0; i < 2000; ++i) {
        if (i != 0) params += '&';
        params += std::string(keys[rng() % 4]) + "=" + std::to_string(i);
    }
    EXPECT_EQ(sign(params), ruxo_test::refSigned(params, ruxo_test::signingKey()));
}

}  // namespace
