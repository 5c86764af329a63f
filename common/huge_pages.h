// Asking the kernel to back a large block with huge pages.
#ifndef RUXO_COMMON_HUGE_PAGES_H
#define RUXO_COMMON_HUGE_PAGES_H

#include <stddef.h>
#include <stdint.h>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace ruxo {

// Blocks from this size on are advised. The C library maps blocks this
// large on their own (glibc's mmap threshold never rises past 32 MiB), so
// the advice stays on a mapping of the block's own and goes when it is
// freed.
constexpr size_t kHugePageAdviceFrom = size_t{32} << 20;

// Advises the kernel that the 2 MiB pages wholly inside the block at p
// (bytes long, not yet touched) may be huge pages. Signing a large request
// touches hundreds of megabytes once each, and with 4 KiB pages the page
// faults and TLB misses cost more than the ordering itself. Only advice:
// where the kernel has no transparent huge pages (many Android kernels), or
// declines, nothing changes, and no error is reported.
inline void adviseHugePages(void *p, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (p == nullptr || bytes < kHugePageAdviceFrom) return;
    constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
    const uintptr_t from = (reinterpret_cast<uintptr_t>(p) + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kHugePage - 1);
    if (to > from) (void)madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

}  // namespace ruxo

#endif
