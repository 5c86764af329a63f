// An owning holder for one malloc'd block.
#ifndef RUXO_COMMON_HEAP_BUFFER_H
#define RUXO_COMMON_HEAP_BUFFER_H

#include <stdlib.h>

#include "common/huge_pages.h"

namespace ruxo {

// Owns a block from malloc/calloc and frees it when it goes out of scope, so
// every early return releases what was allocated. release() hands the block
// to the caller instead; reset() takes another. Move-only by construction:
// copying is deleted.
template <typename T>
class HeapBuffer {
public:
    HeapBuffer() = default;
    explicit HeapBuffer(T *p) : p_(p) {}
    HeapBuffer(const HeapBuffer &) = delete;
    HeapBuffer &operator=(const HeapBuffer &) = delete;
    ~HeapBuffer() { free(p_); }

    // malloc(count * sizeof(T)), or NULL. A count of 0 still allocates one
    // element so that NULL always means failure. A block of 32 MiB or more
    // is advised to take huge pages (huge_pages.h).
    static T *allocate(size_t count) {
        if (count == 0) count = 1;
        if (count > static_cast<size_t>(-1) / sizeof(T)) return nullptr;
        T *p = static_cast<T *>(malloc(count * sizeof(T)));
        adviseHugePages(p, count * sizeof(T));
        return p;
    }

    T *get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // Frees the block held and holds p instead.
    void reset(T *p) {
        free(p_);
        p_ = p;
    }
    T *release() {
        T *p = p_;
        p_ = nullptr;
        return p;
    }

private:
    T *p_ = nullptr;
};

}  // namespace ruxo

#endif
