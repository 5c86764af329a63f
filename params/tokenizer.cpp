/*
 * Counts or cuts tokens through the same scanTokens walk, so both agree on what a token is, and
 * lower-cases ASCII in place.
 */
#include "params/tokenizer.h"

namespace ruxo {
namespace params {

size_t countTokens(const char *str, size_t n, Separator sep) {
    size_t count = 0;
    scanTokens(str, n, sep, [&](size_t, size_t, bool) { ++count; });
    return count;
}

size_t splitTokens(char *str, size_t n, Separator sep, char **out, size_t capacity) {
    size_t count = 0;
    scanTokens(str, n, sep, [&](size_t start, size_t end, bool separatorEnded) {
        // The count runs on past capacity, so a result above it tells the caller that some starts
        // were not stored.
        if (count < capacity) out[count] = str + start;
        ++count;
        if (separatorEnded) str[end] = '\0';
    });
    return count;
}

void lowerAscii(char *str, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(str[i]);
        if (c >= 'A' && c <= 'Z') str[i] = static_cast<char>(c + ('a' - 'A'));
    }
}

}  // namespace params
}  // namespace ruxo
