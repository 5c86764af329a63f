// libcrypto's MD5, the peer the library's MD5 is measured against. Kept in
// its own translation unit: <openssl/md5.h> declares its own MD5_CTX, which
// clashes with the one of include/ruxo_core.h.
#ifndef RUXO_BENCH_OPENSSL_MD5_H
#define RUXO_BENCH_OPENSSL_MD5_H

#include <stddef.h>

namespace ruxo_bench {

// MD5() of libcrypto's low-level interface: the shortest path to its
// assembly block function, the strongest peer for short messages.
void opensslMd5(const void *data, size_t len, unsigned char out[16]);

// EVP_DigestInit_ex/Update/Final_ex on a context made once and reused, as a
// caller of the recommended interface would write a hot loop.
void opensslEvpMd5(const void *data, size_t len, unsigned char out[16]);

}  // namespace ruxo_bench

#endif
