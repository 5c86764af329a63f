// MD5() is deprecated in OpenSSL 3 in favour of EVP, but it is still the
// same assembly block function with less dispatch around it.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "bench/openssl_md5.h"

#include <openssl/evp.h>
#include <openssl/md5.h>

#include <stdlib.h>

namespace ruxo_bench {

void opensslMd5(const void *data, size_t len, unsigned char out[16]) {
    MD5(static_cast<const unsigned char *>(data), len, out);
}

void opensslEvpMd5(const void *data, size_t len, unsigned char out[16]) {
    static EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    static const EVP_MD *md = EVP_md5();
    unsigned int outLength = 0;
    if (ctx == nullptr || EVP_DigestInit_ex(ctx, md, nullptr) != 1 ||
        EVP_DigestUpdate(ctx, data, len) != 1 || EVP_DigestFinal_ex(ctx, out, &outLength) != 1) {
        abort();
    }
}

}  // namespace ruxo_bench
