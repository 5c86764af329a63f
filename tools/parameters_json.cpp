#include "tools/parameters_json.h"

#include "common/heap_buffer.h"
#include "tools/form_decoding.h"

namespace ruxo {
namespace tool {

namespace {

const char kHex[] = "0123456789abcdef";

// Writes \uXXXX for one UTF-16 unit; returns the new end.
char *writeUnit(char *out, unsigned unit) {
    *out++ = '\\';
    *out++ = 'u';
    for (int shift = 12; shift >= 0; shift -= 4) *out++ = kHex[(unit >> shift) & 0xF];
    return out;
}

// Writes the decoding of text[0, n) as a JSON string; `scratch` has room for
// n bytes. Returns the new end.
char *writeString(char *out, const char *text, size_t n, unsigned char *scratch) {
    const size_t length = decodeLeniently(text, n, scratch);
    *out++ = '"';
    for (size_t at = 0; at < length;) {
        const int sequence = utf8SequenceAt(scratch + at, length - at);
        if (sequence < 0) {
            out = writeUnit(out, 0xFFFD);
            at += static_cast<size_t>(-sequence);
            continue;
        }
        unsigned c = scratch[at];
        if (sequence > 1) c &= 0x7Fu >> sequence;
        for (int k = 1; k < sequence; ++k) c = c << 6 | (scratch[at + k] & 0x3Fu);
        at += static_cast<size_t>(sequence);
        if (c == '"' || c == '\\') {
            *out++ = '\\';
            *out++ = static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            *out++ = static_cast<char>(c);
        } else if (c > 0xFFFF) {
            out = writeUnit(out, 0xD800 + ((c - 0x10000) >> 10));
            out = writeUnit(out, 0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out = writeUnit(out, c);
        }
    }
    *out++ = '"';
    return out;
}

}  // namespace

char *parametersJson(const char *params, const PairSpan *pairs, size_t count) {
    // Each input byte gives at most 6 characters ("\ufffd" for a lone byte),
    // and each pair adds its quotes, colon and comma.
    size_t longest = 0, bytes = 0;
    for (size_t k = 0; k < count; ++k) {
        const size_t key = pairs[k].keyEnd - pairs[k].keyStart;
        const size_t value = pairs[k].valueEnd - pairs[k].valueStart;
        if (key > longest) longest = key;
        if (value > longest) longest = value;
        bytes += key + value;
    }
    HeapBuffer<unsigned char> scratch(HeapBuffer<unsigned char>::allocate(longest));
    HeapBuffer<char> json(HeapBuffer<char>::allocate(6 * bytes + 6 * count + 3));
    if (!scratch || !json) return nullptr;

    char *out = json.get();
    *out++ = '{';
    for (size_t k = 0; k < count; ++k) {
        if (k != 0) *out++ = ',';
        const PairSpan &pair = pairs[k];
        out = writeString(out, params + pair.keyStart, pair.keyEnd - pair.keyStart, scratch.get());
        *out++ = ':';
        out = writeString(out, params + pair.valueStart, pair.valueEnd - pair.valueStart,
                          scratch.get());
    }
    *out++ = '}';
    *out = '\0';
    return json.release();
}

}  // namespace tool
}  // namespace ruxo
