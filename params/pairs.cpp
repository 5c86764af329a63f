/*
 * Cuts a parameter string into key/value records, orders them and joins them into one string. The
 * records point into the caller's string, so it must outlive them. Ordering moves only those
 * pointers, and joining stops each piece at the zero that parsing wrote.
 */
#include "params/pairs.h"

#include <string.h>

namespace ruxo {
namespace params {

const char kEmptyString[] = "";

void parsePairs(char *str, size_t n, Separator pairSep, Separator kvSep, Kv *pairs,
                size_t count) {
    size_t index = 0;
    scanTokens(str, n, pairSep, [&](size_t start, size_t end, bool separatorEnded) {
        // This zero must be in place before the inner scan: a longer kvSep is searched with
        // strstr, which would otherwise run on into the next segment.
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
                       // Empty stretches are not tokens, so "=v" gives key "v" and an empty value.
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

void orderPairsByExchange(Kv *pairs, size_t count) {
    for (size_t i = 0; i + 1 < count; ++i) {
        for (size_t j = i + 1; j < count; ++j) {
            // Equal keys are never swapped directly, yet can change places: b=1, b=2, a=3 ends as
            // a=3, b=2, b=1.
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
        // Writing the separator before every pair but the first leaves none at the end.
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
