#include "params/pairs.h"

#include <string.h>

namespace ruxo {
namespace params {

const char kEmptyString[] = "";

void parsePairs(char *str, size_t n, Separator pairSep, Separator kvSep, Kv *pairs,
                size_t count) {
    size_t index = 0;
    scanTokens(str, n, pairSep, [&](size_t start, size_t end, bool separatorEnded) {
        if (separatorEnded) str[end] = '\0';
        if (index >= count) {
            ++index;
            return;
        }
        char *segment = str + start;
        const char *parts[2] = {kEmptyString, kEmptyString};
        size_t tokens = 0;
        scanTokens(segment, end - start, kvSep,
                   [&](size_t tStart, size_t tEnd, bool tSeparatorEnded) {
                       if (tokens < 2) parts[tokens] = segment + tStart;
                       ++tokens;
                       if (tSeparatorEnded) segment[tEnd] = '\0';
                   });
        pairs[index].key = parts[0];
        pairs[index].value = parts[1];
        ++index;
    });
    for (; index < count; ++index) {
        pairs[index].key = kEmptyString;
        pairs[index].value = kEmptyString;
    }
}

// The tokenizer's rules for pairSep and for kvSep within each segment,
// worked out for one-byte separators in a single pass over the string:
//   - a run of separators gives no token, except that a run reaching the
//     last byte of what is scanned (the string, or the segment) leaves that
//     byte as a one-byte token of its own;
//   - a segment is a token on pairSep; its first token on kvSep is the key,
//     the second the value, and the rest of the segment is skipped.
size_t parsePairSpans(const char *str, size_t n, char pairSep, char kvSep, PairSpan *spans,
                      size_t capacity) {
    if (n == 0) return 0;
    // Whether position i lies in the segment, i.e. before its end.
    const auto inSegment = [&](size_t i) { return i < n && str[i] != pairSep; };
    // The next token on kvSep from i (which lies in the segment): past a run
    // of kvSep, up to the next separator of either kind; or, when the run
    // reaches the segment's last byte, that one kvSep byte.
    struct Token {
        size_t start, length, end;
    };
    const auto nextToken = [&](size_t i) {
        while (str[i] == kvSep && inSegment(i + 1)) ++i;
        if (str[i] == kvSep) return Token{i, 1, i + 1};
        size_t k = i;
        while (k < n && str[k] != pairSep && str[k] != kvSep) ++k;
        return Token{i, k - i, k};
    };

    size_t index = 0;
    size_t p = 0;
    for (;;) {
        while (p < n - 1 && str[p] == pairSep) ++p;
        PairSpan span{kEmptyString, 0, kEmptyString, 0};
        size_t end;  // where the segment ends: at pairSep or at n
        if (str[p] == pairSep) {
            // A run of pairSep reaching the last byte: that byte is a segment.
            span.key = str + p;
            span.keyLength = 1;
            end = n;
        } else {
            const Token key = nextToken(p);
            span.key = str + key.start;
            span.keyLength = key.length;
            end = key.end;
            if (end < n && str[end] == kvSep) {
                end += 1;
                if (inSegment(end)) {
                    const Token value = nextToken(end);
                    span.value = str + value.start;
                    span.valueLength = value.length;
                    end = value.end;
                    while (inSegment(end)) ++end;  // tokens after the value
                }
            }
        }
        if (index < capacity) spans[index] = span;
        ++index;
        if (end >= n - 1) break;  // the end, or a pairSep that is the last byte
        p = end + 1;
    }
    return index;
}

char *joinPairSpans(char *dst, const PairSpan *spans, size_t count, char pairSep, char kvSep) {
    for (size_t i = 0; i < count; ++i) {
        if (i != 0) *dst++ = pairSep;
        memcpy(dst, spans[i].key, spans[i].keyLength);
        dst += spans[i].keyLength;
        *dst++ = kvSep;
        memcpy(dst, spans[i].value, spans[i].valueLength);
        dst += spans[i].valueLength;
    }
    *dst = '\0';
    return dst;
}

void orderPairsByExchange(Kv *pairs, size_t count) {
    for (size_t i = 0; i + 1 < count; ++i) {
        for (size_t j = i + 1; j < count; ++j) {
            if (strcmp(pairs[i].key, pairs[j].key) > 0) {
                const Kv held = pairs[i];
                pairs[i] = pairs[j];
                pairs[j] = held;
            }
        }
    }
}

namespace {

char *append(char *dst, const char *src, size_t length) {
    memcpy(dst, src, length);
    return dst + length;
}

// Copies the zero-terminated src without its zero; returns the end. Keys and
// values are short, so one loop beats measuring and then copying.
char *appendString(char *dst, const char *src) {
    while (*src != '\0') *dst++ = *src++;
    return dst;
}

}  // namespace

char *joinPairs(char *dst, const Kv *pairs, size_t count, Separator pairSep,
                Separator kvSep) {
    for (size_t i = 0; i < count; ++i) {
        if (i != 0) dst = append(dst, pairSep.bytes, pairSep.length);
        dst = appendString(dst, pairs[i].key);
        dst = append(dst, kvSep.bytes, kvSep.length);
        dst = appendString(dst, pairs[i].value);
    }
    *dst = '\0';
    return dst;
}

}  // namespace params
}  // namespace ruxo
