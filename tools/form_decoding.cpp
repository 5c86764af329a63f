/*
 * Turns percent-encoded form text into bytes and checks bytes for UTF-8. Both decoders share one
 * escape parser and differ in how they treat a malformed "%": one gives up, the other copies it
 * through. The UTF-8 part takes bytes already decoded, one sequence per call, and the caller
 * advances by the size of the result.
 */
#include "tools/form_decoding.h"

namespace ruxo {
namespace tool {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The byte of the escape at text[i] ("%" and two hex digits), or -1.
int escapeAt(const char *text, size_t n, size_t i) {
    // Both digits must lie inside the text: with n = 3, only a "%" at i = 0 has room for them.
    if (text[i] != '%' || i + 2 >= n) return -1;
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    return high < 0 || low < 0 ? -1 : high << 4 | low;
}

}  // namespace

size_t decodeStrictly(const char *text, size_t n, unsigned char *out) {
    size_t at = 0;
    for (size_t i = 0; i < n; ++i) {
        if (text[i] == '%') {
            const int byte = escapeAt(text, n, i);
            if (byte < 0) return static_cast<size_t>(-1);
            out[at++] = static_cast<unsigned char>(byte);
            i += 2;
        } else {
            out[at++] = static_cast<unsigned char>(text[i] == '+' ? ' ' : text[i]);
        }
    }
    return at;
}

size_t decodeLeniently(const char *text, size_t n, unsigned char *out) {
    size_t at = 0;
    for (size_t i = 0; i < n; ++i) {
        const int byte = escapeAt(text, n, i);
        // -1 covers ordinary characters and broken escapes alike, so "%zz" yields "%" and decoding
        // resumes at the first "z".
        if (byte >= 0) {
            out[at++] = static_cast<unsigned char>(byte);
            i += 2;
        } else {
            out[at++] = static_cast<unsigned char>(text[i] == '+' ? ' ' : text[i]);
        }
    }
    return at;
}

int utf8SequenceAt(const unsigned char *b, size_t n) {
    const unsigned lead = b[0];
    if (lead < 0x80) return 1;
    int length;
    unsigned low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong form
        if (lead == 0xED) high = 0x9F;  // no surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // no overlong form
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return -1;  // a continuation byte, C0, C1 or F5-FF
    }
    for (int k = 1; k < length; ++k) {
        if (static_cast<size_t>(k) >= n) return -k;
        // The k bytes before the mismatch form the ill-formed part: E2 82 41 gives -2, so the
        // caller resumes at 41, while ED A0 gives -1.
        if (b[k] < low || b[k] > high) return -k;
        // Only the second byte can have a narrowed range; later ones take any continuation byte.
        low = 0x80;
        high = 0xBF;
    }
    return length;
}

bool isWellFormedUtf8(const unsigned char *b, size_t n) {
    for (size_t at = 0; at < n;) {
        const int length = utf8SequenceAt(b + at, n - at);
        if (length < 0) return false;
        at += static_cast<size_t>(length);
    }
    return true;
}

}  // namespace tool
}  // namespace ruxo
