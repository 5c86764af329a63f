#include "signing/signing_key.h"

#include <stdint.h>
#include <string.h>

namespace ruxo {
namespace signing {

static_assert(kKeyLength == 3 * 8 + 4, "the key is written as three words and a half");

void writeKey(const SigningKey &key, char *dst) {
    const unsigned char *bytes = key.bytes;
    // Hide where the bytes come from, so that the optimiser cannot fold the
    // complement of a constant block and leave the plain key in the binary.
    __asm__ __volatile__("" : "+r"(bytes));
    // Eight bytes at a time: the mask repeated in every byte of a word.
    const uint64_t mask = UINT64_C(0x0101010101010101) * key.mask;
    for (size_t i = 0; i < 24; i += 8) {
        uint64_t word;
        memcpy(&word, bytes + i, 8);
        word ^= mask;
        memcpy(dst + i, &word, 8);
    }
    uint32_t last;
    memcpy(&last, bytes + 24, 4);
    last ^= static_cast<uint32_t>(mask);
    memcpy(dst + 24, &last, 4);
}

}  // namespace signing
}  // namespace ruxo
