// Fuzzing the strict form and the JSON of verified pairs (ruxo-sign's
// --strict and --parameters): readStrictForm must agree with a plain model
// of the rule (split at '&' and '=', decode each key by hand, a std::set for
// distinctness), its spans must cover the string exactly, and the JSON must
// stay inside its buffer, be ASCII alone and hold one string per key and
// value. Any input length, zero bytes included.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "common/heap_buffer.h"
#include "tools/parameters_json.h"
#include "tools/strict_form.h"

namespace {

[[noreturn]] void fail(const char *what, const std::string &text) {
    fprintf(stderr, "%s\n  input (%zu bytes)\n", what, text.size());
    abort();
}

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The key decoded by form rules; false for a malformed escape.
bool decodeKey(const std::string &key, std::string *out) {
    out->clear();
    for (size_t i = 0; i < key.size(); ++i) {
        if (key[i] == '%') {
            if (i + 2 >= key.size() || hex(key[i + 1]) < 0 || hex(key[i + 2]) < 0) return false;
            out->push_back(static_cast<char>(hex(key[i + 1]) * 16 + hex(key[i + 2])));
            i += 2;
        } else {
            out->push_back(key[i] == '+' ? ' ' : key[i]);
        }
    }
    return true;
}

// Well-formed UTF-8 by decoding each sequence to its code point and
// refusing overlong forms, surrogates and values above U+10FFFF.
bool wellFormed(const std::string &s) {
    for (size_t i = 0; i < s.size();) {
        const unsigned char lead = static_cast<unsigned char>(s[i]);
        size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
        if (length == 0 || i + length > s.size()) return false;
        unsigned long c = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) {
            const unsigned char b = static_cast<unsigned char>(s[i + k]);
            if ((b >> 6) != 2) return false;
            c = c << 6 | (b & 0x3F);
        }
        const unsigned long smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < smallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

bool modelStrict(const std::string &text) {
    if (text.empty()) return true;
    std::set<std::string> keys;
    size_t from = 0;
    for (;;) {
        const size_t amp = text.find('&', from);
        const std::string segment = text.substr(from, amp == std::string::npos ? std::string::npos : amp - from);
        const size_t equals = segment.find('=');
        if (equals == std::string::npos || equals == 0 || segment.find('=', equals + 1) != std::string::npos) {
            return false;
        }
        std::string key;
        if (!decodeKey(segment.substr(0, equals), &key) || !wellFormed(key) || key == "SIGN" ||
            !keys.insert(key).second) {
            return false;
        }
        if (amp == std::string::npos) return true;
        from = amp + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // A copy of exactly `size` bytes, so that ASan sees any read past them.
    char *text = static_cast<char *>(malloc(size == 0 ? 1 : size));
    if (text == nullptr) return 0;
    if (size != 0) memcpy(text, data, size);
    const std::string input(text, size);

    ruxo::HeapBuffer<ruxo::tool::PairSpan> pairs;
    size_t count = 0;
    const ruxo::tool::Form form = ruxo::tool::readStrictForm(text, size, &pairs, &count);
    if (form == ruxo::tool::Form::kNoMemory) {
        free(text);
        return 0;
    }
    const bool strict = form == ruxo::tool::Form::kStrict;
    if (strict != modelStrict(input)) fail("readStrictForm differs from the model", input);
    if (strict) {
        size_t at = 0;
        for (size_t k = 0; k < count; ++k) {
            const ruxo::tool::PairSpan &p = pairs.get()[k];
            if (p.keyStart != at || p.keyEnd <= p.keyStart || text[p.keyEnd] != '=' ||
                p.valueStart != p.keyEnd + 1 || p.valueEnd < p.valueStart || p.valueEnd > size ||
                (p.valueEnd != size && text[p.valueEnd] != '&')) {
                fail("a span does not cover its pair", input);
            }
            at = p.valueEnd + 1;
        }
        if ((count == 0) != (size == 0) || (count != 0 && pairs.get()[count - 1].valueEnd != size)) {
            fail("the spans do not cover the string", input);
        }
        ruxo::HeapBuffer<char> json(ruxo::tool::parametersJson(text, pairs.get(), count));
        if (json) {
            const std::string out(json.get());
            size_t quotes = 0;
            for (size_t i = 0; i < out.size(); ++i) {
                const unsigned char c = static_cast<unsigned char>(out[i]);
                if (c < 0x20 || c > 0x7E) fail("the JSON holds a byte outside printable ASCII", input);
                if (c == '\\') {
                    ++i;  // the escaped character is never a quote that counts
                } else if (c == '"') {
                    ++quotes;
                }
            }
            if (out.front() != '{' || out.back() != '}' || quotes != 4 * count) {
                fail("the JSON is not one object of the pairs' strings", input);
            }
        }
    }
    free(text);
    return 0;
}
