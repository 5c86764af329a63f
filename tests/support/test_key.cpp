/*
 * Reads the 28-byte key file on first use and hands out the same string from then on.
 */
#include "tests/support/test_key.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace ruxo_test {

const char *signingKeyFile() { return RUXO_TEST_KEY_FILE; }

const std::string &signingKey() {
    // A throw leaves the static uninitialised, so the next call reads the file again.
    static const std::string key = [] {
        std::ifstream in(RUXO_TEST_KEY_FILE, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof()) throw std::runtime_error("cannot read the key file");
        if (bytes.size() != 28) throw std::runtime_error("the key file is not 28 bytes");
        return bytes;
    }();
    return key;
}

}  // namespace ruxo_test
