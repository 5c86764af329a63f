// The huge-page advice for large blocks (an internal helper): it covers the
// 2 MiB pages inside the block and nothing outside it, so other memory of
// the process keeps its pages. Read back from /proc/self/smaps, where the
// kernel marks advised mappings with the "hg" flag.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/huge_pages.h"

namespace {

// The address ranges of the mappings the kernel marks as advised.
std::vector<std::pair<uintptr_t, uintptr_t>> advisedRanges() {
    std::vector<std::pair<uintptr_t, uintptr_t>> ranges;
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    uintptr_t from = 0, to = 0;
    while (std::getline(smaps, line)) {
        unsigned long long a = 0, b = 0;
        char dash = 0;
        std::istringstream header(line);
        if (header >> std::hex >> a >> dash >> b && dash == '-') {
            from = static_cast<uintptr_t>(a);
            to = static_cast<uintptr_t>(b);
        } else if (line.rfind("VmFlags:", 0) == 0 && line.find(" hg") != std::string::npos) {
            ranges.emplace_back(from, to);
        }
    }
    return ranges;
}

TEST(HugePageAdvice, CoversOnlyTheWholeHugePagesInsideTheBlock) {
    constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
    // A mapping of its own, so that the block can start anywhere in it.
    const size_t mapped = ruxo::kHugePageAdviceFrom + 8 * kHugePage;
    void *map = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    const uintptr_t base = (reinterpret_cast<uintptr_t>(map) + kHugePage - 1) & ~(kHugePage - 1);
    // A block that starts 16 bytes past a huge page and ends 16 bytes short
    // of one, and one below the size that is advised.
    const uintptr_t start = base + 16;
    const size_t bytes = ruxo::kHugePageAdviceFrom + 2 * kHugePage - 32;
    ASSERT_LE(start + bytes, reinterpret_cast<uintptr_t>(map) + mapped);

    ruxo::adviseHugePages(reinterpret_cast<void *>(start), ruxo::kHugePageAdviceFrom - 1);
    for (const auto &r : advisedRanges()) {
        EXPECT_FALSE(r.first < start + bytes && r.second > start) << "a block below the size was advised";
    }

    ruxo::adviseHugePages(reinterpret_cast<void *>(start), bytes);
    size_t advised = 0;
    for (const auto &r : advisedRanges()) {
        if (!(r.first < start + bytes && r.second > start)) continue;
        EXPECT_GE(r.first, start) << "advice before the block";
        EXPECT_LE(r.second, start + bytes) << "advice past the block";
        advised += r.second - r.first;
    }
    munmap(map, mapped);
    // A kernel without transparent huge pages, or an emulator, may keep no
    // record of the advice.
    if (advised == 0) GTEST_SKIP() << "the advice left no mark in /proc/self/smaps";
    // Every whole huge page inside it: all but the two the block cuts.
    EXPECT_EQ(advised, bytes + 32 - 2 * kHugePage);
}

}  // namespace
