// Comparing secrets without a timing side channel.
#ifndef RUXO_COMMON_CONSTANT_TIME_H
#define RUXO_COMMON_CONSTANT_TIME_H

#include <stddef.h>

namespace ruxo {

// True when a[0, n) equals b[0, n). Always reads all n bytes of both, so the
// time taken does not tell where the first difference is.
inline bool constantTimeEqual(const void *a, const void *b, size_t n) {
    const volatile unsigned char *x = static_cast<const volatile unsigned char *>(a);
    const volatile unsigned char *y = static_cast<const volatile unsigned char *>(b);
    unsigned char diff = 0;
    for (size_t i = 0; i < n; ++i) diff = static_cast<unsigned char>(diff | (x[i] ^ y[i]));
    return diff == 0;
}

}  // namespace ruxo

#endif
