// The signing path's pairs (internal functions) against the literal model:
// the read-only span parser, the segment bound that sizes its scratch, and
// the three ways the canonical pairs are built (a plain request in one pass,
// keys that never decrease joined as they stand, and spans ordered by key
// then joined), each for every string.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "params/pairs.h"
#include "params/plain_request.h"
#include "tests/support/canonical_routes.h"
#include "tests/support/random_text.h"
#include "tests/support/reference_model.h"

namespace {

void expectSpansLikeReference(const std::string &params) {
    EXPECT_EQ(ruxo_test::spansMismatch<uint32_t>(params), "") << "'" << params << "'";
    EXPECT_EQ(ruxo_test::spansMismatch<size_t>(params), "") << "'" << params << "' (size_t offsets)";
}

// The canonical pairs by every route that applies (canonical_routes.h).
void expectCanonicalLikeReference(const std::string &params) {
    ASSERT_EQ(ruxo_test::canonicalRoutesMismatch(params), "") << "'" << params << "'";
}

// Whether `params` is a plain request (plain_request.h), decided from the
// model's pairs and the raw bytes.
bool isPlain(const std::string &params) {
    if (params.empty()) return false;
    const std::vector<ruxo_test::RefPair> pairs = ruxo_test::refParsePairs(params, "&", "=");
    if (pairs.size() > ruxo::params::kPlainPairs) return false;
    std::string rebuilt;
    for (size_t i = 0; i < pairs.size(); ++i) {
        const ruxo_test::RefPair &p = pairs[i];
        if (p.key.empty() || p.value.empty()) return false;
        if ((p.key + p.value).find_first_of("&=") != std::string::npos) return false;
        rebuilt += (i != 0 ? "&" : "") + p.key + "=" + p.value;
        for (size_t j = 0; j < i; ++j) {
            if (pairs[j].key.substr(0, 7) == p.key.substr(0, 7)) return false;
        }
    }
    return rebuilt == params;
}

TEST(ParsePairSpans, EdgeCases) {
    for (const char *params :
         {"", "a", "&", "&&", "&&&", "=", "==", "a&&", "a&", "&a", "a=1&&", "a=1&=", "x==&y=2",
          "=v&a=", "a=b=c&d=e", "d=e&a=b=c", "a=b=c=d&e", "==a", "a==", "a==b", "a=b=", "&=&",
          "=&=", "a&&&b", "k=1&k=3&k=2&a", "a=&b=2", "a=1&b", "a=1&b&c=3"}) {
        expectSpansLikeReference(params);
    }
}

// Short strings over a small alphabet, so separators meet each other; and
// longer ones made mostly of plain pairs with an odd segment now and then,
// so that the one-pass parse runs across several 16-byte chunks before it
// meets a shape it hands over to the byte-by-byte rules.
TEST(ParsePairSpans, MatchesReferenceOnRandomStrings) {
    std::mt19937 rng(404);
    const std::string alphabet = "ab&&&===";
    for (int round = 0; round < 20000; ++round) {
        expectSpansLikeReference(ruxo_test::randomText(rng, alphabet, 24));
        if (HasFailure()) return;
    }
    const char *const odd[] = {"&", "=", "==", "a==b", "a=b=c", "&&", "k", "k="};
    for (int round = 0; round < 3000; ++round) {
        std::string params;
        const size_t pairs = 1 + rng() % 30;
        for (size_t i = 0; i < pairs; ++i) {
            if (i != 0) params += '&';
            if (rng() % 12 == 0) {
                params += odd[rng() % 8];
            } else {
                params += ruxo_test::randomText(rng, "abcdefgh", 12) + "x=" +
                          ruxo_test::randomText(rng, "0123456789", 20) + "v";
            }
        }
        expectSpansLikeReference(params);
        if (HasFailure()) return;
    }
}

TEST(SegmentBound, IsAtLeastTheSegmentsAndAtMostHalfTheLengthPlusOne) {
    std::mt19937 rng(17);
    for (int round = 0; round < 5000; ++round) {
        const std::string s = ruxo_test::randomText(rng, "ab&&=", 80);
        const size_t bound = ruxo::params::segmentBound(s.data(), s.size(), '&');
        EXPECT_GE(bound, ruxo_test::refTokenize(s, "&").size()) << "'" << s << "'";
        EXPECT_LE(bound, s.size() / 2 + 1) << "'" << s << "'";
        if (HasFailure()) return;
    }
}

TEST(CanonicalPairs, EdgeCases) {
    for (const char *params :
         {"", "a", "&", "=", "a=1&&", "b=2&a=1", "a=1&b=2", "a=1&a=1&a=1", "a=1&b&c=3", "b=1&a",
          "k=1&k=3&k=2&a", "x==&y=2", "a=b=c&d=e", "PARAMKEY1=1&PARAMKEY2=2", "PARAMKEY2=2&PARAMKEY1=1",
          "abcdefgX=1&abcdefgY=2", "abcdefgY=2&abcdefgX=1", "a=1&ab=2", "ab=2&a=1"}) {
        expectCanonicalLikeReference(params);
    }
}

// Requests of up to 40 pairs whose keys come from sets chosen to meet every
// route: few keys (repeats, ascending runs), keys that share their first 7
// or 8 bytes or stop short of them, and bytes above 0x7F. Some values are
// empty, some keys bare, some segments odd.
TEST(CanonicalPairs, MatchesReferenceOnRandomRequests) {
    const std::vector<std::vector<std::string>> keySets = {
        {"a", "b", "c"},
        {"IMSI", "RIMSI", "PMOD", "IMEI", "PROD", "PRON", "TYPE", "CTYPE", "ITYPE", "PLMN"},
        {"version", "version_code", "versio", "version1", "versiom"},
        {"PARAMKEY", "PARAMKEY1", "PARAMKEY2", "PARAMKE", "PARAMKEZ", "PARAMKEY10"},
        {"\xff", "\x80", "a\xff", "a", "\xc3\xa9t\xc3\xa9", "\x7f"},
    };
    std::mt19937 rng(20261223);
    for (const auto &keys : keySets) {
        for (int round = 0; round < 600; ++round) {
            std::string params;
            const size_t pairs = 1 + rng() % 40;
            const bool sorted = rng() % 4 == 0;
            std::vector<std::string> drawn(pairs);
            for (std::string &k : drawn) k = keys[rng() % keys.size()];
            if (sorted) std::sort(drawn.begin(), drawn.end());
            for (size_t i = 0; i < pairs; ++i) {
                if (i != 0) params += '&';
                params += drawn[i];
                switch (rng() % 10) {
                    case 0: break;                       // a bare key
                    case 1: params += "="; break;        // an empty value
                    case 2: params += "==v"; break;      // a run of "="
                    default: params += "=" + std::to_string(rng() % 100000); break;
                }
            }
            if (rng() % 8 == 0) params += '&';
            expectCanonicalLikeReference(params);
            if (HasFailure()) return;
        }
    }
}

// joinPlainRequest takes exactly the plain requests (and gives their
// canonical pairs, checked above); every other string it leaves to the
// general path.
TEST(PlainRequest, TakesExactlyThePlainRequests) {
    std::mt19937 rng(99);
    const std::string alphabet = "abcab&==";
    size_t plain = 0;
    for (int round = 0; round < 30000; ++round) {
        std::string params = ruxo_test::randomText(rng, alphabet, 40);
        if (round % 3 == 0) {
            // Mostly plain: key=value pairs over few keys.
            params.clear();
            const size_t pairs = 1 + rng() % 18;
            for (size_t i = 0; i < pairs; ++i) {
                params += (i != 0 ? "&" : "") + ruxo_test::randomText(rng, "abcdefghij", 10) + "k=" +
                          ruxo_test::randomText(rng, "123", 5) + "v";
            }
        }
        std::vector<char> dst(params.size() + ruxo::params::kJoinSlack);
        std::vector<char> copy(params.size() + ruxo::params::kPlainCopySlack);
        const bool taken = ruxo::params::joinPlainRequest(params.data(), params.size(), copy.data(),
                                                          dst.data()) != nullptr;
        ASSERT_EQ(taken, isPlain(params)) << "'" << params << "'";
        plain += taken;
    }
    EXPECT_GT(plain, 1000u);  // the plain requests were met, not only the others
}

}  // namespace
