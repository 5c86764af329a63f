// The read-only span parser of the signing path against the literal model's
// pair parsing: the same keys and values for every string.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "params/pairs.h"
#include "tests/support/random_text.h"
#include "tests/support/reference_model.h"

namespace {

void expectSameAsReference(const std::string &params) {
    const std::vector<ruxo_test::RefPair> expected = ruxo_test::refParsePairs(params, "&", "=");
    std::vector<ruxo::params::PairSpan> spans(params.size() / 2 + 1);
    const size_t count = ruxo::params::parsePairSpans(params.data(), params.size(), '&', '=',
                                                      spans.data(), spans.size());
    ASSERT_EQ(count, expected.size()) << "'" << params << "'";
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(params.substr(spans[i].keyAt, spans[i].keyLength), expected[i].key)
            << "'" << params << "' pair " << i;
        const std::string value =
            spans[i].valueLength == 0 ? "" : params.substr(spans[i].valueAt, spans[i].valueLength);
        EXPECT_EQ(value, expected[i].value) << "'" << params << "' pair " << i;
    }
}

TEST(ParsePairSpans, EdgeCases) {
    for (const char *params :
         {"", "a", "&", "&&", "&&&", "=", "==", "a&&", "a&", "&a", "a=1&&", "a=1&=", "x==&y=2",
          "=v&a=", "a=b=c&d=e", "d=e&a=b=c", "a=b=c=d&e", "==a", "a==", "a==b", "a=b=", "&=&",
          "=&=", "a&&&b", "k=1&k=3&k=2&a"}) {
        expectSameAsReference(params);
    }
}

TEST(ParsePairSpans, MatchesReferenceOnRandomStrings) {
    std::mt19937 rng(404);
    const std::string alphabet = "ab&&&===";
    for (int round = 0; round < 20000; ++round) {
        const std::string params = ruxo_test::randomText(rng, alphabet, 24);
        expectSameAsReference(params);
        if (HasFailure()) return;
    }
}

}  // namespace
