// MD5 as RFC 1321 defines it, on the caller-owned MD5_CTX of the public
// header.
#ifndef RUXO_MD5_MD5_H
#define RUXO_MD5_MD5_H

#include <stddef.h>
#include <stdint.h>

#include "include/ruxo_core.h"

namespace ruxo {
namespace md5 {

constexpr size_t kDigestLength = 16;
constexpr size_t kHexLength = 32;

void init(MD5_CTX *ctx);

// Takes in `len` bytes, any length: the bit count is kept modulo 2^64, so one
// call is the same as any split of the input into smaller updates.
void update(MD5_CTX *ctx, const uint8_t *input, size_t len);

// Writes the digest and wipes the whole context.
void finish(uint8_t digest[kDigestLength], MD5_CTX *ctx);

// The digest of data[0, len) in one call; the context it uses is wiped.
void digest(const void *data, size_t len, uint8_t out[kDigestLength]);

// Most bytes MD5's padding adds to a message: 0x80, up to 63 zeros, and the
// 8-byte bit count.
constexpr size_t kPaddingSlack = 72;

// digest() for a message the caller lets it pad where it lies: data needs
// len + kPaddingSlack bytes, and the padding overwrites data[len] up to the
// next multiple of 64 bytes. Every block is compressed in place, so no
// byte of the message is copied anywhere; wiping data is the caller's.
void digestInPlace(uint8_t *data, size_t len, uint8_t out[kDigestLength]);

// Writes the 32 upper-case hex digits of `digest` to out (no terminator).
void toUpperHex(const uint8_t digest[kDigestLength], char out[kHexLength]);

// The same with lower-case digits a-f.
void toLowerHex(const uint8_t digest[kDigestLength], char out[kHexLength]);

}  // namespace md5
}  // namespace ruxo

#endif
