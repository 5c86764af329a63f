// A counting, failure-injecting allocator for the tests that link it.
//
// Linking counting_allocator.cpp into a test executable replaces malloc,
// calloc, realloc, free and the aligned variants for the whole process: the
// executable's definitions preempt the C library's, for the shared library
// under test too. Outside a watch window the replacements only pass through
// to the C library's allocator. Inside one (watch() ... stop()) they count
// every allocation, can make one chosen allocation fail, keep track of the
// blocks allocated in the window that are still live, and scan every block
// handed back for bytes of a secret. Every fresh block is filled with 0xa5,
// so what a block held before it was handed out is never seen again.
//
// Never link it into a sanitizer or valgrind build: both bring allocators of
// their own.
#ifndef RUXO_TESTS_SUPPORT_COUNTING_ALLOCATOR_H
#define RUXO_TESTS_SUPPORT_COUNTING_ALLOCATOR_H

#include <stddef.h>

namespace ruxo_test {

struct AllocationReport {
    size_t allocations = 0;   // allocation requests made in the window
    size_t failed = 0;        // of which were made to fail
    long liveBlocks = 0;      // blocks allocated in the window and not yet freed
    size_t blocksWithSecret = 0;  // blocks freed in the window holding secret bytes
};

// Sets the secret that free() looks for: a block "holds the secret" when it
// contains any `window` consecutive bytes of secret[0, length). At most 64
// bytes are kept.
void setAllocatorSecret(const void *secret, size_t length, size_t window);

// Opens a watch window. When failAt is k > 0, the k-th allocation request of
// the window (counting from 1) returns NULL; with 0 none fails.
void watchAllocations(size_t failAt = 0);

// What the window saw so far; the window stays open.
AllocationReport allocationReport();

// Closes the window and returns what it saw. Blocks allocated in the window
// and freed later are still counted off liveBlocks, so a test can free a
// result after stop() and ask allocationReport() again.
AllocationReport stopWatching();

// True when any `window` consecutive bytes of the secret occur in
// data[0, length).
bool holdsSecret(const void *data, size_t length);

}  // namespace ruxo_test

#endif
