// The self-test loop when signing fails part-way: it stops, prints no null
// result, and returns -1 instead of a line length.
#include <gtest/gtest.h>

#include <string>

#include "jni/self_test.h"
#include "tests/entry_faults/fake_signer.h"
#include "tests/support/capture_stdout.h"

namespace {

using ruxo_test::FakeSigner;

// Rounds are numbered from 1, and a count of 0 gives an empty string: the output expected when the
// very first signing fails.
std::string expectedLines(int count) {
    std::string out;
    for (int i = 1; i <= count; ++i) {
        out += "[" + std::to_string(i) + "]=" + ruxo::selftest::kSampleParams + "&SIGN=fake\n";
    }
    return out;
}

struct RoundFailure {
    int failOnCall;     // 0: signing never fails
    int linesPrinted;
    // Includes the failing call, so on failure it is one more than linesPrinted; a loop that
    // carried on would exceed it.
    int signCalls;
};

std::ostream &operator<<(std::ostream &os, const RoundFailure &c) {
    return os << "signing fails on call " << c.failOnCall;
}

class SelfTestRounds : public ::testing::TestWithParam<RoundFailure> {};

TEST_P(SelfTestRounds, StopsAtTheFirstFailedSigning) {
    const RoundFailure c = GetParam();
    // The fake's state is static and shared between cases, so it is set before the loop runs.
    FakeSigner::reset(c.failOnCall);
    int returned = 0;
    const std::string out =
        ruxo_test::captureStdout([&] { returned = ruxo::selftest::printSignedSamples(); });

    EXPECT_EQ(out, expectedLines(c.linesPrinted));
    EXPECT_EQ(FakeSigner::calls, c.signCalls);
    EXPECT_EQ(FakeSigner::lastInput, ruxo::selftest::kSampleParams);
    if (c.failOnCall == 0) {
        // Only the last line's length is returned, newline included: 6 + 11 characters around the
        // sample parameters.
        const std::string last = "[100]=" + std::string(ruxo::selftest::kSampleParams) + "&SIGN=fake\n";
        EXPECT_EQ(returned, static_cast<int>(last.size()));
    } else {
        EXPECT_EQ(returned, -1);
    }
}

// No failure, then the first, a middle and the last round: failing call 50 leaves 49 lines.
INSTANTIATE_TEST_SUITE_P(SelfTest, SelfTestRounds,
                         ::testing::Values(RoundFailure{0, 100, 100}, RoundFailure{1, 0, 1},
                                           RoundFailure{50, 49, 50}, RoundFailure{100, 99, 100}));

}  // namespace
