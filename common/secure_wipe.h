// Wiping memory that held a secret.
#ifndef RUXO_COMMON_SECURE_WIPE_H
#define RUXO_COMMON_SECURE_WIPE_H

#include <stddef.h>
#include <string.h>

namespace ruxo {

// Sets `len` bytes at `p` to zero in a way the compiler cannot drop as a
// dead store: the empty asm statement claims to read the memory at `p`, so
// the preceding memset must really happen even when the buffer is about to be
// freed or go out of scope. Every buffer that ever held key bytes is passed
// here at its last use.
inline void secureWipe(void *p, size_t len) {
    if (len == 0) return;
    memset(p, 0, len);
    __asm__ __volatile__("" : : "r"(p) : "memory");
}

}  // namespace ruxo

#endif
