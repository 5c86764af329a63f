// OpenSSL's libcrypto as an independent MD5 oracle.
#ifndef RUXO_TESTS_SUPPORT_ORACLE_H
#define RUXO_TESTS_SUPPORT_ORACLE_H

#include <stddef.h>

#include <string>

namespace ruxo_test {

// The 16 raw digest bytes of data[0, len), from libcrypto's EVP MD5.
std::string oracleMd5(const void *data, size_t len);
inline std::string oracleMd5(const std::string &s) { return oracleMd5(s.data(), s.size()); }

// The digest as 32 hex digits, lower-case.
std::string oracleMd5Hex(const std::string &s);

// Hex text of raw bytes, lower-case.
std::string toHex(const std::string &bytes);

}  // namespace ruxo_test

#endif
