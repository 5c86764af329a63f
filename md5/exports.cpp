// The exported C MD5 interface: thin shells over the internal digest code.
#include <string.h>

#include "include/ruxo_core.h"
#include "md5/md5.h"

extern "C" {

void MD5Init(MD5_CTX *ctx) { ruxo::md5::init(ctx); }

void MD5Update(MD5_CTX *ctx, const unsigned char *input, unsigned int len) {
    ruxo::md5::update(ctx, input, len);
}

void MD5Final(unsigned char digest[16], MD5_CTX *ctx) { ruxo::md5::finish(digest, ctx); }

void pakri_md5_encode(const char *text, char out[32]) {
    uint8_t digest[ruxo::md5::kDigestLength];
    ruxo::md5::digest(text, strlen(text), digest);
    ruxo::md5::toUpperHex(digest, out);
}

}  // extern "C"
