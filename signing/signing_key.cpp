#include "signing/signing_key.h"

#include <string.h>

#include "common/secure_wipe.h"

namespace ruxo {
namespace signing {
namespace {

// The 28 key bytes, each stored as its bitwise complement, then one zero
// byte. Generated at configure time from the key file the build was given;
// the build refuses keys with a 0x00 or 0xFF byte, so no complement is zero
// and the zero byte always ends the block.
const unsigned char kScrambledKey[kKeyLength + 1] = {
#include "ruxo_scrambled_key.inc"
};

static_assert(sizeof kScrambledKey == kKeyLength + 1, "scrambled key block is 29 bytes");

}  // namespace

char *rebuildKey(char *buf) {
    unsigned char copy[sizeof kScrambledKey];
    memcpy(copy, kScrambledKey, sizeof copy);
    // Hide the copy's contents from the optimiser, so that it cannot fold the
    // complement at compile time and leave the plain key in the binary.
    __asm__ __volatile__("" : : "r"(copy) : "memory");

    size_t i = 0;
    for (; i < sizeof copy && copy[i] != 0; ++i) {
        buf[i] = static_cast<char>(~copy[i]);
    }
    buf[i] = '\0';
    secureWipe(copy, sizeof copy);
    return buf;
}

}  // namespace signing
}  // namespace ruxo
