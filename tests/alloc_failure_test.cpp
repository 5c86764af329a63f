// Allocation failure: every allocation a call makes is made to fail in turn
// (the 1st, then the 2nd, ...). Each time the call must give NULL, or the
// right answer when the failed allocation was not needed, and leave nothing
// allocated. Runs with the counting allocator in place of the C library's.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "include/ruxo_core.h"
#include "tests/support/counting_allocator.h"
#include "tests/support/reference_model.h"
#include "tests/support/test_key.h"

namespace {

using ruxo_test::AllocationReport;

// Runs trial(failAt) for failAt = 1, 2, ... until a trial makes fewer
// allocation requests than failAt, so that every allocation the call makes
// has failed once and a last trial has run with none failing. trial returns
// the number of requests it saw. Returns how many allocations the call
// makes when none fails.
template <typename Trial>
size_t failEachAllocationInTurn(Trial trial) {
    constexpr size_t kLimit = 10000;  // far more than any call here makes
    for (size_t failAt = 1; failAt < kLimit; ++failAt) {
        const size_t requests = trial(failAt);
        if (requests < failAt) return requests;
    }
    ADD_FAILURE() << "more than " << kLimit << " allocations in one call";
    return kLimit;
}

class GetSignedStringUnderFailure : public ::testing::TestWithParam<std::string> {};

TEST_P(GetSignedStringUnderFailure, GivesNullOrTheRightAnswerAndLeaksNothing) {
    const std::string &params = GetParam();
    const std::string expected = ruxo_test::refSigned(params, ruxo_test::signingKey());
    ruxo_test::setAllocatorSecret(ruxo_test::signingKey().data(), 28, 8);

    size_t nullResults = 0;
    const size_t allocations = failEachAllocationInTurn([&](size_t failAt) {
        ruxo_test::watchAllocations(failAt);
        char *result = getSignedString(params.c_str());
        const AllocationReport during = ruxo_test::stopWatching();

        const bool failureReached = during.failed == 1;
        if (result == nullptr) {
            ++nullResults;
            EXPECT_TRUE(failureReached) << "NULL although no allocation failed";
            EXPECT_EQ(during.liveBlocks, 0) << "blocks left allocated with allocation "
                                            << failAt << " failing";
        } else {
            EXPECT_EQ(std::string(result), expected) << "allocation " << failAt << " failing";
            EXPECT_EQ(during.liveBlocks, 1) << "blocks besides the result left allocated";
            free(result);
            EXPECT_EQ(ruxo_test::allocationReport().liveBlocks, 0);
        }
        EXPECT_EQ(during.blocksWithSecret, 0u) << "a freed block held key bytes, allocation "
                                               << failAt << " failing";
        return during.allocations;
    });
    // The result itself cannot do without memory: at least its failure
    // gives NULL. Scratch that only speeds the call up may be done without.
    EXPECT_GE(allocations, 1u);
    EXPECT_GE(nullResults, 1u);
    EXPECT_LE(nullResults, allocations);
}

std::string manyPairs(size_t count) {
    std::string s;
    for (size_t i = 0; i < count; ++i) {
        if (i != 0) s += '&';
        s += "k" + std::to_string((i * 7919) % count) + "=v" + std::to_string(i);
    }
    return s;
}

std::string everyByteValue() {
    std::string s;
    for (int c = 1; c < 256; ++c) s += static_cast<char>(c);
    return s;
}

INSTANTIATE_TEST_SUITE_P(Inputs, GetSignedStringUnderFailure,
                         ::testing::Values("", "b=2&a=1", "c", "a=1&&", "&", "=", "a=b=c&d=e",
                                           "IMSI=1&IMEI=2&", manyPairs(300), everyByteValue()),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                             return "input" + std::to_string(info.index);
                         });

// splitKvs has no way to report a failure: with any of its allocations
// failing it must still cut and order the pairs as the literal model does,
// and leave nothing allocated.
TEST(SplitKvsUnderFailure, StaysCorrectAndLeaksNothing) {
    for (const std::string params : {std::string("b=2&a=1&c"), std::string("k=1&k=3&k=2&a"),
                                     std::string("a=1&&"), manyPairs(200)}) {
        std::vector<ruxo_test::RefPair> expected = ruxo_test::refParsePairs(params, "&", "=");
        ruxo_test::refOrderByExchange(expected);

        failEachAllocationInTurn([&](size_t failAt) {
            std::vector<char> work(params.begin(), params.end());
            work.push_back('\0');
            const int count = subStringCount(work.data(), "&");
            std::vector<Kv> pairs(static_cast<size_t>(count), Kv{nullptr, nullptr});

            ruxo_test::watchAllocations(failAt);
            splitKvs(work.data(), "&", "=", count, pairs.data());
            const AllocationReport during = ruxo_test::stopWatching();

            EXPECT_EQ(during.liveBlocks, 0) << "allocation " << failAt << " failing";
            EXPECT_EQ(pairs.size(), expected.size());
            for (size_t i = 0; i < pairs.size() && i < expected.size(); ++i) {
                if (pairs[i].key == nullptr || pairs[i].value == nullptr) {
                    ADD_FAILURE() << "pair " << i << " left null";
                    continue;
                }
                EXPECT_EQ(pairs[i].key, expected[i].key) << "pair " << i;
                EXPECT_EQ(pairs[i].value, expected[i].value) << "pair " << i;
            }
            return during.allocations;
        });
    }
}

// The counting allocator itself: it must see the library's allocations and
// fail the one asked for, or the tests above prove nothing.
TEST(CountingAllocator, SeesAndFailsTheLibrarysAllocations) {
    ruxo_test::watchAllocations(0);
    char *result = getSignedString("b=2&a=1");
    const AllocationReport seen = ruxo_test::stopWatching();
    ASSERT_NE(result, nullptr);
    EXPECT_GE(seen.allocations, 1u);
    EXPECT_EQ(seen.liveBlocks, 1);
    free(result);
    EXPECT_EQ(ruxo_test::allocationReport().liveBlocks, 0);

    ruxo_test::watchAllocations(1);
    void *p = malloc(16);
    const AllocationReport failing = ruxo_test::stopWatching();
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(failing.failed, 1u);
}

}  // namespace
