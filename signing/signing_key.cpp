#include "signing/signing_key.h"

namespace ruxo {
namespace signing {

void writeKey(const SigningKey &key, char *dst) {
    const unsigned char *bytes = key.bytes;
    // Hide where the bytes come from, so that the optimiser cannot fold the
    // complement of a constant block and leave the plain key in the binary.
    __asm__ __volatile__("" : "+r"(bytes));
    for (size_t i = 0; i < kKeyLength; ++i) dst[i] = static_cast<char>(bytes[i] ^ key.mask);
}

}  // namespace signing
}  // namespace ruxo
