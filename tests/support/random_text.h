// Random test strings over a small alphabet: with few distinct bytes,
// separators meet each other and keys repeat often.
#ifndef RUXO_TESTS_SUPPORT_RANDOM_TEXT_H
#define RUXO_TESTS_SUPPORT_RANDOM_TEXT_H

#include <stddef.h>

#include <random>
#include <string>

namespace ruxo_test {

// A string of 0 .. maxLength-1 bytes, each drawn from `alphabet` (a byte
// that stands there twice is drawn twice as often).
inline std::string randomText(std::mt19937 &rng, const std::string &alphabet, size_t maxLength) {
    std::string text;
    const size_t length = rng() % maxLength;
    for (size_t i = 0; i < length; ++i) text += alphabet[rng() % alphabet.size()];
    return text;
}

}  // namespace ruxo_test

#endif
