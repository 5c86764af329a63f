// The signing path's pairs: spans parsed from the read-only parameter
// string, their order by key, and the join into the canonical buffer.
#include <stdlib.h>
#include <string.h>

#include "params/chunk_scan.h"
#include "params/pairs.h"

namespace ruxo {
namespace params {
namespace {

// The first position at or after i of byte a or byte b in str[0, n), or n.
inline size_t findEither(const char *str, size_t i, size_t n, char a, char b) {
    for (; i < n; i += kChunk) {
        const uint64_t m = matchesFrom(str, i, n, a, b);
        if (m != 0) return i + firstMatch(m);
    }
    return n;
}

// A segment's pair as the parsers hand it to their sink: offsets into the
// string; a missing key or value has length 0.
struct Pair {
    size_t keyAt, keyLength, valueAt, valueLength;
};

// The tokenizer's rules for pairSep and for kvSep within each segment,
// worked out for one-byte separators, from segment start p on:
//   - a run of separators gives no token, except that a run of two or more
//     that reaches the last byte of what is scanned (the string, or the
//     segment), or a lone separator that is all of it, leaves that last
//     byte as a one-byte token of its own ('a=1&' has one segment, 'a=1&&'
//     two, the second '&'; 'a==' has the value '=');
//   - a segment is a token on pairSep; its first token on kvSep is the key,
//     the second the value, and the rest of the segment is skipped.
// Hands each pair to sink(pair), which returns false to stop. Returns
// false when the sink stopped.
template <typename Sink>
bool parseFrom(const char *str, size_t n, char pairSep, char kvSep, size_t p, Sink &sink) {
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
        const size_t k = findEither(str, i, n, pairSep, kvSep);
        return Token{i, k - i, k};
    };

    for (;;) {
        while (p < n - 1 && str[p] == pairSep) ++p;
        Pair pair{0, 0, 0, 0};
        size_t end;  // where the segment ends: at pairSep or at n
        if (str[p] == pairSep) {
            // A run of pairSep reaching the last byte: that byte is a segment.
            pair.keyAt = p;
            pair.keyLength = 1;
            end = n;
        } else {
            const Token key = nextToken(p);
            pair.keyAt = key.start;
            pair.keyLength = key.length;
            end = key.end;
            if (end < n && str[end] == kvSep) {
                end += 1;
                if (inSegment(end)) {
                    const Token value = nextToken(end);
                    pair.valueAt = value.start;
                    pair.valueLength = value.length;
                    end = value.end;
                    // Tokens after the value.
                    if (inSegment(end)) end = findEither(str, end, n, pairSep, pairSep);
                }
            }
        }
        if (!sink(pair)) return false;
        if (end >= n - 1) return true;  // the end, or a pairSep that is the last byte
        p = end + 1;
    }
}

// The common shape, key=value pairs (or bare keys) with one separator
// between tokens, is parsed here from the stream of separator positions;
// at the first segment of any other shape the rules are followed byte by
// byte from that segment's start on (parseFrom). Hands each pair to
// sink(pair), which returns false to stop; returns false when it stopped.
template <typename Sink>
bool parsePairs(const char *str, size_t n, char pairSep, char kvSep, Sink &sink) {
    if (n == 0) return true;
    size_t p = 0;          // where the segment starts
    size_t keyEnd = 0;     // in the value: where the key ended, at its kvSep
    bool inValue = false;  // a kvSep of this segment has been passed
    for (size_t base = 0; base < n; base += kChunk) {
        for (uint64_t m = matchesFrom(str, base, n, pairSep, kvSep); m != 0; m &= m - 1) {
            const size_t at = base + firstMatch(m);
            const bool isKvSep = str[at] == kvSep;
            if (!inValue) {
                if (at == p) return parseFrom(str, n, pairSep, kvSep, p, sink);  // a separator opens the segment
                if (isKvSep) {
                    keyEnd = at;
                    inValue = true;
                    continue;
                }
                if (!sink(Pair{p, at - p, at, 0})) return false;  // a bare key
            } else {
                // A third token, or a run of kvSep.
                if (isKvSep) return parseFrom(str, n, pairSep, kvSep, p, sink);
                if (!sink(Pair{p, keyEnd - p, keyEnd + 1, at - keyEnd - 1})) return false;
                inValue = false;
            }
            p = at + 1;
            if (p >= n) return true;  // a pairSep as the last byte ends the string
        }
    }
    return inValue ? sink(Pair{p, keyEnd - p, keyEnd + 1, n - keyEnd - 1})
                   : sink(Pair{p, n - p, n, 0});
}

// Writes one pair, key kvSep value, and a pairSep after it; see joinPairSpans.
inline char *writePair(char *dst, const char *str, const char *readableEnd, size_t keyAt,
                       size_t keyLength, size_t valueAt, size_t valueLength, char pairSep,
                       char kvSep) {
    const char *key = str + keyAt;
    if (valueLength != 0 && valueAt == keyAt + keyLength + 1) {
        // key, kvSep, value as they stand in str: one piece.
        dst = copyPiece(dst, key, keyLength + 1 + valueLength, static_cast<size_t>(readableEnd - key));
    } else {
        dst = copyPiece(dst, key, keyLength, static_cast<size_t>(readableEnd - key));
        *dst++ = kvSep;
        const char *value = str + valueAt;
        dst = copyPiece(dst, value, valueLength, static_cast<size_t>(readableEnd - value));
    }
    *dst++ = pairSep;
    return dst;
}

template <typename Offset>
struct SpanKeys {
    const char *str;
    const PairSpanOf<Offset> *spans;

    static const char *at(const void *context, size_t position) {
        const SpanKeys *keys = static_cast<const SpanKeys *>(context);
        return keys->str + keys->spans[position].keyAt;
    }
};

}  // namespace

size_t segmentBound(const char *str, size_t n, char pairSep) {
    size_t separators = 0;
    for (size_t i = 0; i < n; i += kChunk) {
        for (uint64_t m = matchesFrom(str, i, n, pairSep, pairSep); m != 0; m &= m - 1) ++separators;
    }
    const size_t bound = n / 2 + 1;
    return separators < bound ? separators + 1 : bound;
}

template <typename Offset>
size_t parsePairSpans(const char *str, size_t n, char pairSep, char kvSep,
                      PairSpanOf<Offset> *spans, size_t capacity) {
    size_t index = 0;
    const auto store = [&](const Pair &pair) {
        if (index < capacity) {
            PairSpanOf<Offset> &s = spans[index];
            s.keyAt = static_cast<Offset>(pair.keyAt);
            s.keyLength = static_cast<Offset>(pair.keyLength);
            s.valueAt = static_cast<Offset>(pair.valueAt);
            s.valueLength = static_cast<Offset>(pair.valueLength);
        }
        ++index;
        return true;
    };
    parsePairs(str, n, pairSep, kvSep, store);
    return index;
}

char *joinAscendingPairs(char *dst, const char *str, size_t n, char pairSep, char kvSep) {
    const char *const readableEnd = str + n + 1;
    char *const start = dst;
    const char *previous = nullptr;
    size_t previousLength = 0;
    uint64_t previousPrefix = 0;
    const auto write = [&](const Pair &pair) {
        const char *key = str + pair.keyAt;
        const uint64_t prefix = pair.keyAt + 8 <= n + 1 ? keyPrefixOf8Readable(key, pair.keyLength)
                                                        : keyPrefix(key, pair.keyLength);
        if (previous != nullptr &&
            compareKeys(previousPrefix, previous, previousLength, prefix, key, pair.keyLength) > 0) {
            return false;
        }
        previous = key;
        previousLength = pair.keyLength;
        previousPrefix = prefix;
        dst = writePair(dst, str, readableEnd, pair.keyAt, pair.keyLength, pair.valueAt,
                        pair.valueLength, pairSep, kvSep);
        return true;
    };
    if (!parsePairs(str, n, pairSep, kvSep, write)) return nullptr;
    return dst == start ? dst : dst - 1;
}

template <typename Offset>
bool SpanOrder<Offset>::compute(const char *str, size_t n, const PairSpanOf<Offset> *spans,
                                size_t count, SortMethod method) {
    positions_ = nullptr;
    const SpanKeys<Offset> keys{str, spans};
    const KeyText text{&keys, SpanKeys<Offset>::at};
    // The prefix is one load where 8 bytes from the key's start are readable
    // (the string's zero included).
    const auto prefixOf = [&](const PairSpanOf<Offset> &s) {
        return s.keyAt + 8 <= n + 1 ? keyPrefixOf8Readable(str + s.keyAt, s.keyLength)
                                    : keyPrefix(str + s.keyAt, s.keyLength);
    };
    const auto entryOf = [&](size_t i) {
        return KeyEntry<Offset>{prefixOf(spans[i]), static_cast<Offset>(i), spans[i].keyLength};
    };
    if (count < 2) return true;
    if (count <= kFewKeys) {
        // One word per pair: the key's first 7 bytes, then its position. In
        // the words' order keys with distinct first 7 bytes are in key
        // order; only when two share them are the whole keys compared.
        uint64_t words[kFewKeys];
        for (size_t i = 0; i < count; ++i) {
            const uint64_t word = (prefixOf(spans[i]) & ~uint64_t{0xff}) | i;
            size_t j = i;
            for (; j > 0 && words[j - 1] > word; --j) words[j] = words[j - 1];
            words[j] = word;
        }
        uint64_t shared = 0;  // non-zero when two neighbours share their first 7 bytes
        for (size_t k = 1; k < count; ++k) shared |= ((words[k - 1] ^ words[k]) >> 8) == 0;
        if (shared == 0) {
            for (size_t k = 0; k < count; ++k) few_[k] = static_cast<Offset>(words[k] & 0xff);
        } else {
            KeyEntry<Offset> entries[kFewKeys];
            for (size_t i = 0; i < count; ++i) entries[i] = entryOf(i);
            orderFewKeys(entries, count, text);
            for (size_t k = 0; k < count; ++k) few_[k] = entries[k].position;
        }
        positions_ = few_;
        return true;
    }
    if (keysAscending(count, [&](size_t i, const char *&key, size_t &length) {
            key = str + spans[i].keyAt;
            length = spans[i].keyLength;
        })) {
        return true;
    }
    if (count > static_cast<size_t>(-1) / 2) return false;
    free(block_);
    block_ = HeapBuffer<KeyEntry<Offset>>::allocate(2 * count);
    if (block_ == nullptr) return false;
    KeyEntry<Offset> *entries = block_;
    for (size_t i = 0; i < count; ++i) entries[i] = entryOf(i);
    const KeyEntry<Offset> *sorted = orderKeys(entries, entries + count, count, text, method);
    // The positions, packed at the block's start: slot k is written only
    // after entry k has been read.
    Offset *positions = reinterpret_cast<Offset *>(block_);
    for (size_t k = 0; k < count; ++k) positions[k] = sorted[k].position;
    positions_ = positions;
    return true;
}

template <typename Offset>
char *joinPairSpans(char *dst, const char *str, size_t n, const PairSpanOf<Offset> *spans,
                    size_t count, const Offset *positions, char pairSep, char kvSep) {
    const char *const readableEnd = str + n + 1;  // the zero can be read
    char *const start = dst;
    if (positions == nullptr) {
        for (size_t k = 0; k < count; ++k) {
            const PairSpanOf<Offset> &s = spans[k];
            dst = writePair(dst, str, readableEnd, s.keyAt, s.keyLength, s.valueAt, s.valueLength,
                            pairSep, kvSep);
        }
    } else {
        // The pairs are read in another order than they stand: their spans
        // and then their text are fetched ahead.
        constexpr size_t kSpansAhead = 16, kTextAhead = 8;
        for (size_t k = 0; k < count; ++k) {
            if (k + kSpansAhead < count) __builtin_prefetch(&spans[positions[k + kSpansAhead]]);
            if (k + kTextAhead < count) __builtin_prefetch(str + spans[positions[k + kTextAhead]].keyAt);
            const PairSpanOf<Offset> &s = spans[positions[k]];
            dst = writePair(dst, str, readableEnd, s.keyAt, s.keyLength, s.valueAt, s.valueLength,
                            pairSep, kvSep);
        }
    }
    return dst == start ? dst : dst - 1;
}

template size_t parsePairSpans<uint32_t>(const char *, size_t, char, char, PairSpanOf<uint32_t> *,
                                         size_t);
template class SpanOrder<uint32_t>;
template char *joinPairSpans<uint32_t>(char *, const char *, size_t, const PairSpanOf<uint32_t> *,
                                       size_t, const uint32_t *, char, char);
#if SIZE_MAX > UINT32_MAX
template size_t parsePairSpans<size_t>(const char *, size_t, char, char, PairSpanOf<size_t> *,
                                       size_t);
template class SpanOrder<size_t>;
template char *joinPairSpans<size_t>(char *, const char *, size_t, const PairSpanOf<size_t> *,
                                     size_t, const size_t *, char, char);
#endif

}  // namespace params
}  // namespace ruxo
