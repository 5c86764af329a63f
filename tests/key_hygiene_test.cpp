// Key hygiene: after a signing call no block handed back to the allocator
// and no dead stack frame below the caller still holds 8 consecutive bytes
// of the signing key. Runs with the counting allocator, whose free() scans
// every block it is handed.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <string>
#include <vector>

#include "include/ruxo_core.h"
#include "tests/support/counting_allocator.h"
#include "tests/support/test_key.h"

namespace {

constexpr size_t kWindow = 8;
const std::string &key() { return ruxo_test::signingKey(); }

// Offset of the first `kWindow` consecutive key bytes in data[0, length),
// or npos.
size_t findKeyBytes(const unsigned char *data, size_t length) {
    size_t first = std::string::npos;
    for (size_t k = 0; k + kWindow <= key().size(); ++k) {
        const void *hit = memmem(data, length, key().data() + k, kWindow);
        if (hit != nullptr) {
            const size_t at = static_cast<size_t>(static_cast<const unsigned char *>(hit) - data);
            if (at < first) first = at;
        }
    }
    return first;
}

// Runs a function on a stack of its own and keeps that stack afterwards, so
// that everything the function and its callees left behind can be read.
// The function is the caller; every frame below it is dead once it returns.
class SeparateStack {
public:
    static constexpr size_t kSize = 256 * 1024;

    SeparateStack() {
        void *p = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        stack_ = p == MAP_FAILED ? nullptr : static_cast<unsigned char *>(p);
    }
    ~SeparateStack() {
        if (stack_ != nullptr) munmap(stack_, kSize);
    }

    bool run(void (*fn)()) {
        if (stack_ == nullptr) return false;
        memset(stack_, 0x5a, kSize);
        ucontext_t callee;
        if (getcontext(&callee) != 0) return false;
        callee.uc_stack.ss_sp = stack_;
        callee.uc_stack.ss_size = kSize;
        callee.uc_link = &caller_;
        makecontext(&callee, fn, 0);
        return swapcontext(&caller_, &callee) == 0;
    }

    // Where key bytes were left, counted down from the top of the stack (the
    // caller's end), or npos.
    size_t keyBytesDepth() const {
        const size_t at = findKeyBytes(stack_, kSize);
        return at == std::string::npos ? at : kSize - at;
    }

private:
    unsigned char *stack_ = nullptr;
    ucontext_t caller_;
};

// What the function run on the separate stack works on.
const char *gParams = nullptr;
char *gResult = nullptr;
char *gKeyBuffer = nullptr;

void signOnThisStack() { gResult = getSignedString(gParams); }

void rebuildKeyOnThisStack() { getKeyString(gKeyBuffer); }

// A caller that leaves the key in its own frame without wiping it: what the
// scan must find.
__attribute__((noinline)) void leaveKeyInFrame() {
    char buf[29];
    getKeyString(buf);
    __asm__ __volatile__("" : : "r"(buf) : "memory");
}
void leaveKeyOnThisStack() { leaveKeyInFrame(); }

class DeadStackFrames : public ::testing::TestWithParam<std::string> {};

TEST_P(DeadStackFrames, HoldNoKeyBytesAfterGetSignedString) {
    SeparateStack stack;
    gParams = GetParam().c_str();
    gResult = nullptr;
    ASSERT_TRUE(stack.run(signOnThisStack));
    ASSERT_NE(gResult, nullptr);
    free(gResult);
    const size_t depth = stack.keyBytesDepth();
    EXPECT_EQ(depth, std::string::npos) << "key bytes left " << depth
                                        << " bytes below the top of the stack";
}

// Canonical strings of many lengths, so that the key falls at every place in
// the last one or two MD5 blocks.
std::vector<std::string> inputs() {
    std::vector<std::string> v = {"", "b=2&a=1", "c", "IMSI=1&IMEI=2&"};
    for (size_t length = 1; length < 140; length += 3) v.push_back("k=" + std::string(length, 'v'));
    return v;
}

INSTANTIATE_TEST_SUITE_P(Inputs, DeadStackFrames, ::testing::ValuesIn(inputs()),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                             return "input" + std::to_string(info.index);
                         });

TEST(DeadStackFramesOfGetKeyString, HoldNoKeyBytes) {
    SeparateStack stack;
    char *buf = static_cast<char *>(malloc(29));
    ASSERT_NE(buf, nullptr);
    gKeyBuffer = buf;
    ASSERT_TRUE(stack.run(rebuildKeyOnThisStack));
    EXPECT_EQ(std::string(buf, 28), key());
    memset(buf, 0, 29);
    free(buf);
    EXPECT_EQ(stack.keyBytesDepth(), std::string::npos);
}

// The scan finds key bytes a frame left behind.
TEST(DeadStackFramesScan, FindsKeyBytesLeftInAFrame) {
    SeparateStack stack;
    ASSERT_TRUE(stack.run(leaveKeyOnThisStack));
    EXPECT_NE(stack.keyBytesDepth(), std::string::npos);
}

TEST(FreedBlocks, HoldNoKeyBytesAfterSigning) {
    ruxo_test::setAllocatorSecret(key().data(), key().size(), kWindow);
    for (const std::string &params : inputs()) {
        ruxo_test::watchAllocations();
        char *result = getSignedString(params.c_str());
        free(result);
        const ruxo_test::AllocationReport report = ruxo_test::stopWatching();
        ASSERT_NE(result, nullptr);
        EXPECT_GE(report.allocations, 1u);
        EXPECT_EQ(report.blocksWithSecret, 0u) << "'" << params << "'";
    }
}

// free() notices a block that still holds key bytes.
TEST(FreedBlocksScan, FindsKeyBytesInAFreedBlock) {
    ruxo_test::setAllocatorSecret(key().data(), key().size(), kWindow);
    char *block = static_cast<char *>(malloc(100));
    ASSERT_NE(block, nullptr);
    memset(block, 'x', 100);
    memcpy(block + 50, key().data() + 13, kWindow);
    ruxo_test::watchAllocations();
    free(block);
    EXPECT_EQ(ruxo_test::stopWatching().blocksWithSecret, 1u);
}

}  // namespace
