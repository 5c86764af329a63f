#include "tests/support/counting_allocator.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>

// The C library's own allocator, which the replacements below sit on.
extern "C" {
void *__libc_malloc(size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *p);
}

namespace ruxo_test {
namespace {

// Every block starts with this header, directly before the caller's bytes.
struct alignas(16) Header {
    size_t size;          // what the caller asked for
    uint32_t offset;      // from the start of the underlying block to the caller's bytes
    uint32_t generation;  // the watch window it was allocated in, 0 for none
};
static_assert(sizeof(Header) == 16, "the header keeps the caller's bytes 16-aligned");

std::atomic<bool> watching{false};
std::atomic<uint32_t> generation{0};
std::atomic<size_t> allocations{0};
std::atomic<size_t> failAtRequest{0};
std::atomic<size_t> failed{0};
std::atomic<long> liveBlocks{0};
std::atomic<size_t> blocksWithSecret{0};

// The secret free() looks for, and for each byte value a bit set of the
// window starts in the secret at which that byte occurs.
unsigned char secret[64];
size_t secretLength = 0;
size_t secretWindow = 0;
uint64_t windowStarts[256];

Header *headerOf(void *p) { return static_cast<Header *>(p) - 1; }

void *allocate(size_t size, size_t alignment) {
    const bool watched = watching.load();
    if (watched) {
        const size_t request = ++allocations;
        if (request == failAtRequest.load()) {
            ++failed;
            errno = ENOMEM;
            return nullptr;
        }
    }
    // malloc's own alignment suits any request up to max_align_t; the header
    // (16 bytes, a multiple of it) keeps the caller's bytes at that alignment.
    const bool plain = alignment <= alignof(std::max_align_t);
    if (alignment < sizeof(Header)) alignment = sizeof(Header);
    if (size > SIZE_MAX - alignment) {
        errno = ENOMEM;
        return nullptr;
    }
    unsigned char *base = static_cast<unsigned char *>(
        plain ? __libc_malloc(size + sizeof(Header))
              : __libc_memalign(alignment, size + alignment));
    if (plain) alignment = sizeof(Header);
    if (base == nullptr) return nullptr;
    void *user = base + alignment;
    Header *h = headerOf(user);
    h->size = size;
    h->offset = static_cast<uint32_t>(alignment);
    h->generation = watched ? generation.load() : 0;
    if (watched) ++liveBlocks;
    // Fresh blocks never show what an earlier owner left in them, so the
    // scan in release() only finds bytes written since.
    memset(user, 0xa5, size);
    return user;
}

void release(void *p) {
    if (p == nullptr) return;
    Header *h = headerOf(p);
    if (h->generation != 0 && h->generation == generation.load()) --liveBlocks;
    if (watching.load() && holdsSecret(p, h->size)) ++blocksWithSecret;
    __libc_free(reinterpret_cast<unsigned char *>(p) - h->offset);
}

void *resize(void *p, size_t size) {
    if (p == nullptr) return allocate(size, 0);
    void *q = allocate(size, 0);
    if (q == nullptr) return nullptr;  // the old block stays as it was
    const size_t old = headerOf(p)->size;
    memcpy(q, p, old < size ? old : size);
    release(p);
    return q;
}

}  // namespace

void setAllocatorSecret(const void *bytes, size_t length, size_t window) {
    if (length > sizeof secret) length = sizeof secret;
    memcpy(secret, bytes, length);
    secretLength = length;
    secretWindow = window;
    memset(windowStarts, 0, sizeof windowStarts);
    if (window == 0 || window > length) return;
    for (size_t k = 0; k + window <= length; ++k) windowStarts[secret[k]] |= uint64_t{1} << k;
}

bool holdsSecret(const void *data, size_t length) {
    if (secretWindow == 0 || secretWindow > secretLength || length < secretWindow) return false;
    const unsigned char *d = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i + secretWindow <= length; ++i) {
        for (uint64_t starts = windowStarts[d[i]]; starts != 0; starts &= starts - 1) {
            const size_t k = static_cast<size_t>(__builtin_ctzll(starts));
            if (memcmp(d + i, secret + k, secretWindow) == 0) return true;
        }
    }
    return false;
}

void watchAllocations(size_t failAt) {
    allocations = 0;
    failed = 0;
    liveBlocks = 0;
    blocksWithSecret = 0;
    failAtRequest = failAt;
    ++generation;
    watching = true;
}

AllocationReport allocationReport() {
    AllocationReport r;
    r.allocations = allocations.load();
    r.failed = failed.load();
    r.liveBlocks = liveBlocks.load();
    r.blocksWithSecret = blocksWithSecret.load();
    return r;
}

AllocationReport stopWatching() {
    watching = false;
    return allocationReport();
}

}  // namespace ruxo_test

// The replacements. glibc documents this set as what a program defines to
// replace its allocator.
extern "C" {

void *malloc(size_t size) noexcept { return ruxo_test::allocate(size, 0); }

void free(void *p) noexcept { ruxo_test::release(p); }

void *calloc(size_t count, size_t size) noexcept {
    if (size != 0 && count > SIZE_MAX / size) {
        errno = ENOMEM;
        return nullptr;
    }
    void *p = ruxo_test::allocate(count * size, 0);
    if (p != nullptr) memset(p, 0, count * size);
    return p;
}

void *realloc(void *p, size_t size) noexcept { return ruxo_test::resize(p, size); }

void *reallocarray(void *p, size_t count, size_t size) noexcept {
    if (size != 0 && count > SIZE_MAX / size) {
        errno = ENOMEM;
        return nullptr;
    }
    return ruxo_test::resize(p, count * size);
}

void *memalign(size_t alignment, size_t size) noexcept { return ruxo_test::allocate(size, alignment); }

void *aligned_alloc(size_t alignment, size_t size) noexcept { return ruxo_test::allocate(size, alignment); }

int posix_memalign(void **out, size_t alignment, size_t size) noexcept {
    void *p = ruxo_test::allocate(size, alignment);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}

void *valloc(size_t size) noexcept {
    return ruxo_test::allocate(size, static_cast<size_t>(sysconf(_SC_PAGESIZE)));
}

void *pvalloc(size_t size) noexcept {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return ruxo_test::allocate((size + page - 1) / page * page, page);
}

size_t malloc_usable_size(void *p) noexcept { return p == nullptr ? 0 : ruxo_test::headerOf(p)->size; }

}  // extern "C"
