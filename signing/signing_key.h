// The signing key as the signing code takes it.
#ifndef RUXO_SIGNING_SIGNING_KEY_H
#define RUXO_SIGNING_SIGNING_KEY_H

#include <stddef.h>

namespace ruxo {
namespace signing {

constexpr size_t kKeyLength = 28;

// A view of 28 key bytes, stored either plain (a key given at run time) or
// each complemented (the scrambled block compiled into the library). The
// view owns nothing; whoever holds the bytes keeps them alive and wipes
// plain ones at their last use.
struct SigningKey {
    const unsigned char *bytes;  // kKeyLength bytes
    unsigned char mask;          // XORed into each byte: 0xFF complemented, 0 plain

    static SigningKey plain(const unsigned char *bytes) { return SigningKey{bytes, 0x00}; }
    static SigningKey complemented(const unsigned char *bytes) { return SigningKey{bytes, 0xFF}; }
};

// Writes the 28 plain key bytes to dst (no terminator). The caller wipes
// dst (secureWipe) at its last use.
void writeKey(const SigningKey &key, char *dst);

}  // namespace signing
}  // namespace ruxo

#endif
