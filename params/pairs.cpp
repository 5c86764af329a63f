#include "params/pairs.h"

#include <string.h>

namespace ruxo {
namespace params {

const char kEmptyString[] = "";

size_t parsePairs(char *str, size_t n, Separator pairSep, Separator kvSep, Kv *pairs,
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
    const size_t segments = index;
    for (; index < count; ++index) {
        pairs[index].key = kEmptyString;
        pairs[index].value = kEmptyString;
    }
    return segments;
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
    // The end of the token starting at i: the next separator of either kind.
    const auto tokenEnd = [&](size_t i) {
        while (i < n && str[i] != pairSep && str[i] != kvSep) ++i;
        return i;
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
            size_t i = p;
            while (str[i] == kvSep && inSegment(i + 1)) ++i;
            if (str[i] == kvSep) {
                // Only kvSep bytes: the last one is the key.
                span.key = str + i;
                span.keyLength = 1;
                end = i + 1;
            } else {
                const size_t k = tokenEnd(i);
                span.key = str + i;
                span.keyLength = k - i;
                end = k;
                if (k < n && str[k] == kvSep) {
                    size_t v = k + 1;
                    end = v;
                    if (inSegment(v)) {
                        while (str[v] == kvSep && inSegment(v + 1)) ++v;
                        if (str[v] == kvSep) {
                            span.value = str + v;
                            span.valueLength = 1;
                            end = v + 1;
                        } else {
                            const size_t w = tokenEnd(v);
                            span.value = str + v;
                            span.valueLength = w - v;
                            end = w;
                            while (inSegment(end)) ++end;  // tokens after the value
                        }
                    }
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
