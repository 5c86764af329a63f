// The separator tokenizer behind subStringCount() and splitString().
#ifndef RUXO_PARAMS_TOKENIZER_H
#define RUXO_PARAMS_TOKENIZER_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace ruxo {
namespace params {

// A separator and its length in bytes.
struct Separator {
    const char *bytes;
    size_t length;

    static Separator of(const char *s) { return Separator{s, strlen(s)}; }
};

// The first occurrence of byte c in str[p, n), or NULL. Tokens of a
// parameter string are short, and a plain loop finds the next separator
// sooner than a call to memchr for each of them.
inline const char *findByte(const char *str, size_t p, size_t n, char c) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Eight bytes at a time: a zero byte of v ^ pattern is a match.
    constexpr uint64_t kOnes = 0x0101010101010101u;
    constexpr uint64_t kHighs = 0x8080808080808080u;
    const uint64_t pattern = kOnes * static_cast<unsigned char>(c);
    for (; p + 8 <= n; p += 8) {
        uint64_t v;
        memcpy(&v, str + p, 8);
        v ^= pattern;
        const uint64_t zeros = (v - kOnes) & ~v & kHighs;
        if (zeros != 0) return str + p + (__builtin_ctzll(zeros) >> 3);
    }
#endif
    for (; p < n; ++p) {
        if (str[p] == c) return str + p;
    }
    return nullptr;
}

// Scans the first `n` bytes of `str` (n is its length, measured once before
// anything is written) for tokens on `sep`, and calls
// onToken(start, end, separatorEnded) for each token in order: the token is
// bytes [start, end), and separatorEnded says whether a separator occurrence
// begins at `end` (so a splitter may write its zero there). onToken may write
// at `end` and anywhere in [start, end); the scan never looks back.
//
// The rules: occurrences are found left to right without overlap, only
// non-empty stretches between them are tokens, and when the scan meets a
// separator that begins at the last byte (q >= n - 1) without a token before
// it, the scan stops with that byte as the final token. For a one-byte
// separator this makes 'a&&' give 'a' and '&'. An empty separator never
// matches, so a non-empty string is one token.
template <typename OnToken>
inline void scanTokens(const char *str, size_t n, Separator sep, OnToken &&onToken) {
    size_t p = 0;
    if (sep.length != 0) {
        for (;;) {
            const char *hit =
                sep.length == 1 ? findByte(str, p, n, sep.bytes[0]) : strstr(str + p, sep.bytes);
            if (hit == nullptr) break;
            const size_t q = static_cast<size_t>(hit - str);
            if (q > p) {
                onToken(p, q, true);
                if (q + 1 >= n) return;
            }
            if (q + 1 >= n) break;  // the occurrence starts at the last byte
            p = q + sep.length;
        }
    }
    if (p < n) onToken(p, n, false);
}

// Number of tokens of str[0, n) on `sep`.
size_t countTokens(const char *str, size_t n, Separator sep);

// Cuts str[0, n) in place on `sep`: writes a zero where each separator-ended
// token ends and stores token starts in out[0 .. capacity-1]. Tokens beyond
// `capacity` are still cut but not stored. Returns the number of tokens.
size_t splitTokens(char *str, size_t n, Separator sep, char **out, size_t capacity);

// Lower-cases ASCII A-Z in str[0, n); every other byte is left alone.
void lowerAscii(char *str, size_t n);

}  // namespace params
}  // namespace ruxo

#endif
