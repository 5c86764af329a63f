// Parameter pairs: splitKvs and join.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "include/ruxo_core.h"
#include "tests/support/random_text.h"
#include "tests/support/reference_model.h"

namespace {

// splitKvs then join, on "&" and "=", as the signing path uses them. The
// pair array has guard records on both sides that must stay untouched.
std::string splitAndJoin(const std::string &params, const std::string &pairSep = "&",
                         const std::string &kvSep = "=") {
    std::vector<char> work(params.begin(), params.end());
    work.push_back('\0');
    const int count = subStringCount(work.data(), pairSep.c_str());

    const char *guard = "guard";
    std::vector<Kv> records(static_cast<size_t>(count) + 2, Kv{guard, guard});
    Kv *pairs = records.data() + 1;
    for (int i = 0; i < count; ++i) pairs[i] = Kv{nullptr, nullptr};

    splitKvs(work.data(), pairSep.c_str(), kvSep.c_str(), count, pairs);

    EXPECT_EQ(records.front().key, guard);
    EXPECT_EQ(records.front().value, guard);
    EXPECT_EQ(records.back().key, guard) << "a record after the pair array was written";
    EXPECT_EQ(records.back().value, guard);
    size_t joinedRoom = 1;
    for (int i = 0; i < count; ++i) {
        EXPECT_NE(pairs[i].key, nullptr);
        EXPECT_NE(pairs[i].value, nullptr);
        if (pairs[i].key == nullptr || pairs[i].value == nullptr) return "<null>";
        joinedRoom += strlen(pairs[i].key) + strlen(pairs[i].value) + kvSep.size() + pairSep.size();
    }
    std::vector<char> dst(joinedRoom, '#');
    join(dst.data(), pairSep.c_str(), kvSep.c_str(), count, pairs);
    return std::string(dst.data());
}

struct PairCase {
    std::string params;
    std::string joined;
};

std::ostream &operator<<(std::ostream &os, const PairCase &c) { return os << "'" << c.params << "'"; }

class PairCases : public ::testing::TestWithParam<PairCase> {};

TEST_P(PairCases, SplitThenJoin) { EXPECT_EQ(splitAndJoin(GetParam().params), GetParam().joined); }

INSTANTIATE_TEST_SUITE_P(
    Ordering, PairCases,
    ::testing::Values(PairCase{"", ""}, PairCase{"z", "z="}, PairCase{"b=2&a=1&c", "a=1&b=2&c="},
                      PairCase{"IMSI=1&RIMSI=2&PMOD=1&IMEI=3&PLMN=4",
                               "IMEI=3&IMSI=1&PLMN=4&PMOD=1&RIMSI=2"},
                      // A key sorts before every longer key that begins with it.
                      PairCase{"B1=x&B=y&A=z", "A=z&B=y&B1=x"},
                      // Bytes compare unsigned: digits, capitals, '_', small letters.
                      PairCase{"Z=1&a=2&_=3&0=4", "0=4&Z=1&_=3&a=2"},
                      PairCase{"\xc3\xa9=1&z=2&\x7f=3", "z=2&\x7f=3&\xc3\xa9=1"}));

// Equal keys: the order is the one the exchange procedure leaves, which is
// not always the input order.
INSTANTIATE_TEST_SUITE_P(
    RepeatedKeys, PairCases,
    ::testing::Values(PairCase{"b=2&a=1&a=0", "a=1&a=0&b=2"},
                      PairCase{"b=1&b=2&a=0", "a=0&b=2&b=1"},
                      PairCase{"k=1&k=3&k=2&a", "a=&k=3&k=2&k=1"}));

// How segments become pairs.
INSTANTIATE_TEST_SUITE_P(
    Segments, PairCases,
    ::testing::Values(PairCase{"a=b=c&d=e", "a=b&d=e"}, PairCase{"d=e&a=b=c", "a=b&d=e"},
                      PairCase{"a=b=c=d&e", "a=b&e="}, PairCase{"=v&a=", "a=&v="},
                      PairCase{"a=1&&", "&=&a=1"}, PairCase{"a=1&=", "==&a=1"},
                      PairCase{"x==&y=2", "x==&y=2"}, PairCase{"a&&&b", "a=&b="},
                      PairCase{"c", "c="}));

// A segment with no token on a multi-byte kvSep gets the shared empty
// string as its key (and value), never a null pointer.
TEST(SplitKvs, SegmentWithoutTokenOnMultiByteSeparator) {
    char text[] = "==&b==1";
    const int count = subStringCount(text, "&");
    ASSERT_EQ(count, 2);
    Kv pairs[2] = {};
    splitKvs(text, "&", "==", count, pairs);
    ASSERT_NE(pairs[0].key, nullptr);
    EXPECT_STREQ(pairs[0].key, "");
    EXPECT_EQ(pairs[0].key, pairs[0].value) << "missing key and value share one empty string";
    EXPECT_STREQ(pairs[1].key, "b");
    EXPECT_STREQ(pairs[1].value, "1");
    EXPECT_EQ(splitAndJoin("==&b==1", "&", "=="), "==&b==1");
}

TEST(SplitKvs, PairsPointIntoTheSplitString) {
    char text[] = "b=2&a";
    Kv pairs[2] = {};
    splitKvs(text, "&", "=", 2, pairs);
    EXPECT_EQ(pairs[0].key, text + 4);
    EXPECT_EQ(pairs[1].key, text);
    EXPECT_EQ(pairs[1].value, text + 2);
    EXPECT_STREQ(pairs[0].value, "");
}

TEST(SplitKvs, NonPositiveCountDoesNothing) {
    char text[] = "b=2&a=1";
    Kv pair = {nullptr, nullptr};
    splitKvs(text, "&", "=", 0, &pair);
    splitKvs(text, "&", "=", -3, &pair);
    EXPECT_STREQ(text, "b=2&a=1");
    EXPECT_EQ(pair.key, nullptr);
}

TEST(Join, NonPositiveCountGivesEmptyString) {
    const Kv pair = {"k", "v"};
    for (int count : {0, -1}) {
        char dst[8] = "junk";
        join(dst, "&", "=", count, &pair);
        EXPECT_STREQ(dst, "") << "count " << count;
    }
}

TEST(Join, MultiByteSeparatorsAndEmptyValues) {
    const Kv pairs[] = {{"k", "v"}, {"x", ""}, {"", "y"}};
    char dst[32];
    join(dst, "&&", ":=", 3, pairs);
    EXPECT_STREQ(dst, "k:=v&&x:=&&:=y");
}

// Random parameter strings over a small alphabet, so keys repeat and
// separators meet often, against the literal model.
TEST(SplitKvs, MatchesReferenceOnRandomStrings) {
    std::mt19937 rng(7);
    const std::string alphabet = "ab&&==c";
    for (int round = 0; round < 5000; ++round) {
        const std::string params = ruxo_test::randomText(rng, alphabet, 40);
        ASSERT_EQ(splitAndJoin(params), ruxo_test::refCanonical(params)) << "'" << params << "'";
    }
}

}  // namespace
