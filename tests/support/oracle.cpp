/*
 * Computes MD5 through libcrypto and spells digests as text; the hex form is built from the raw
 * digest, so a libcrypto failure reaches its caller as an exception.
 */
#include "tests/support/oracle.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace ruxo_test {

std::string oracleMd5(const void *data, size_t len) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (EVP_Digest(data, len, digest, &digestLength, EVP_md5(), nullptr) != 1) {
        throw std::runtime_error("libcrypto MD5 failed");
    }
    return std::string(reinterpret_cast<const char *>(digest), digestLength);
}

std::string toHex(const std::string &bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        // The high half comes first, so byte 0xa5 becomes 'a', then '5'.
        hex += kDigits[c >> 4];
        hex += kDigits[c & 15];
    }
    return hex;
}

std::string oracleMd5Hex(const std::string &s) { return toHex(oracleMd5(s)); }

}  // namespace ruxo_test
