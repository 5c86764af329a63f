// Signing requests of every size: short ones are worked on in scratch on
// the stack, longer ones in malloc'd scratch; both must sign exactly as the
// literal model does.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <random>
#include <string>

#include "include/ruxo_core.h"
#include "tests/support/reference_model.h"
#include "tests/support/test_key.h"

namespace {

std::string sign(const std::string &params) {
    char *signedText = getSignedString(params.c_str());
    EXPECT_NE(signedText, nullptr);
    if (signedText == nullptr) return "<null>";
    std::string out(signedText);
    free(signedText);
    return out;
}

// Random requests from 100 to 400 bytes, across the length where the
// scratch moves from the stack to the heap, with repeated keys.
TEST(GetSignedString, MatchesReferenceAcrossScratchSizes) {
    std::mt19937 rng(31);
    const char *const keys[] = {"IMSI", "IMEI", "a", "b", "=", "&"};
    for (size_t target = 100; target <= 400; target += 3) {
        std::string params;
        while (params.size() < target) {
            if (!params.empty()) params += rng() % 8 == 0 ? "&&" : "&";
            params += keys[rng() % 6];
            if (rng() % 5 != 0) params += "=" + std::to_string(rng() % 100000);
        }
        ASSERT_EQ(sign(params), ruxo_test::refSigned(params, ruxo_test::signingKey()))
            << params.size() << " bytes: '" << params << "'";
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
