#include "signing/builtin_key.h"

#include "signing/signed_string.h"

// Set by the build for a Release or MinSizeRel configuration of a
// multi-config generator when the key is the development key or a test key
// (single-config builds refuse that at configure time).
#if defined(RUXO_NON_SECRET_KEY_IN_SHIPPING_BUILD)
#error "This build holds the development key or a test key, whose bytes are in the repository; Release and MinSizeRel builds need the real key: configure with -DRUXO_SIGNING_KEY_FILE=/path/to/key"
#endif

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

SigningKey builtinKey() { return SigningKey::complemented(kScrambledKey); }

char *rebuildKey(char *buf) {
    writeKey(builtinKey(), buf);
    buf[kKeyLength] = '\0';
    return buf;
}

char *signParams(const char *params) { return signParams(params, builtinKey()); }

bool signInto(const char *params, size_t n, char *out) {
    return signInto(params, n, builtinKey(), out);
}

}  // namespace signing
}  // namespace ruxo
