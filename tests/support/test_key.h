// The signing key this build holds, read from the key file the build was
// configured with (tests never carry a copy of their own).
#ifndef RUXO_TESTS_SUPPORT_TEST_KEY_H
#define RUXO_TESTS_SUPPORT_TEST_KEY_H

#include <string>

namespace ruxo_test {

// The 28 key bytes.
const std::string &signingKey();

// The path of the key file.
const char *signingKeyFile();

}  // namespace ruxo_test

#endif
