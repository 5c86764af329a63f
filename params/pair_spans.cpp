// The signing path's pairs: spans parsed from the read-only parameter
// string, their order by key, and the join into the canonical buffer.
#include <stdlib.h>
#include <string.h>

#include "params/pairs.h"

namespace ruxo {
namespace params {
namespace {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define RUXO_WORD_SCAN 1
constexpr uint64_t kOnes = 0x0101010101010101u;
constexpr uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fu;

// The high bit of each byte of v that equals the byte `pattern` repeats, and
// no other bit: exact, unlike the borrow trick, so every match can be taken.
inline uint64_t equalBytes(uint64_t v, uint64_t pattern) {
    const uint64_t x = v ^ pattern;
    return ~(((x & kLow7) + kLow7) | x | kLow7);
}

// The bytes str[at, min(at + 8, n)) as a little-endian word, zero beyond n.
// Never reads outside str[0, n).
inline uint64_t loadWord(const char *str, size_t at, size_t n) {
    uint64_t v;
    if (at + 8 <= n) {
        memcpy(&v, str + at, 8);
    } else if (n >= 8) {
        memcpy(&v, str + n - 8, 8);
        v >>= 8 * (8 - (n - at));
    } else {
        v = 0;
        for (size_t i = at; i < n; ++i) v |= uint64_t{static_cast<unsigned char>(str[i])} << (8 * (i - at));
    }
    return v;
}
#endif

// The positions of the separator bytes of str[0, n), either kind, in
// increasing order; n once there are none left.
class SeparatorScan {
public:
    SeparatorScan(const char *str, size_t n, char a, char b) : str_(str), n_(n), a_(a), b_(b) {
#if RUXO_WORD_SCAN
        patternA_ = kOnes * static_cast<unsigned char>(a);
        patternB_ = kOnes * static_cast<unsigned char>(b);
        load(0);
#endif
    }

    size_t next() {
#if RUXO_WORD_SCAN
        while (matches_ == 0) {
            if (base_ + 8 >= n_) return n_;
            load(base_ + 8);
        }
        const size_t at = base_ + (static_cast<size_t>(__builtin_ctzll(matches_)) >> 3);
        matches_ &= matches_ - 1;
        return at;
#else
        while (at_ < n_ && str_[at_] != a_ && str_[at_] != b_) ++at_;
        return at_ < n_ ? at_++ : n_;
#endif
    }

private:
#if RUXO_WORD_SCAN
    void load(size_t base) {
        base_ = base;
        const uint64_t v = loadWord(str_, base, n_);
        matches_ = equalBytes(v, patternA_) | equalBytes(v, patternB_);
    }
    uint64_t patternA_, patternB_;
    uint64_t matches_ = 0;
    size_t base_ = 0;
#else
    size_t at_ = 0;
#endif
    const char *str_;
    size_t n_;
    char a_, b_;
};

// The first position at or after i of byte a or byte b in str[0, n), or n.
inline size_t findEither(const char *str, size_t i, size_t n, char a, char b) {
#if RUXO_WORD_SCAN
    const uint64_t patternA = kOnes * static_cast<unsigned char>(a);
    const uint64_t patternB = kOnes * static_cast<unsigned char>(b);
    for (; i < n; i += 8) {
        const uint64_t v = loadWord(str, i, n);
        const uint64_t m = equalBytes(v, patternA) | equalBytes(v, patternB);
        if (m != 0) return i + (static_cast<size_t>(__builtin_ctzll(m)) >> 3);
    }
    return n;
#else
    while (i < n && str[i] != a && str[i] != b) ++i;
    return i;
#endif
}

// The tokenizer's rules for pairSep and for kvSep within each segment,
// worked out for one-byte separators, from segment start p on:
//   - a run of separators gives no token, except that a run reaching the
//     last byte of what is scanned (the string, or the segment) leaves that
//     byte as a one-byte token of its own;
//   - a segment is a token on pairSep; its first token on kvSep is the key,
//     the second the value, and the rest of the segment is skipped.
// `index` spans are already stored. Returns the number of segments.
template <typename Offset>
size_t parseFrom(const char *str, size_t n, char pairSep, char kvSep, PairSpanOf<Offset> *spans,
                 size_t capacity, size_t p, size_t index) {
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
        PairSpanOf<Offset> span{0, 0, 0, 0};
        size_t end;  // where the segment ends: at pairSep or at n
        if (str[p] == pairSep) {
            // A run of pairSep reaching the last byte: that byte is a segment.
            span.keyAt = static_cast<Offset>(p);
            span.keyLength = 1;
            end = n;
        } else {
            const Token key = nextToken(p);
            span.keyAt = static_cast<Offset>(key.start);
            span.keyLength = static_cast<Offset>(key.length);
            end = key.end;
            if (end < n && str[end] == kvSep) {
                end += 1;
                if (inSegment(end)) {
                    const Token value = nextToken(end);
                    span.valueAt = static_cast<Offset>(value.start);
                    span.valueLength = static_cast<Offset>(value.length);
                    end = value.end;
                    // Tokens after the value.
                    if (inSegment(end)) end = findEither(str, end, n, pairSep, pairSep);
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

// Copies src[0, length) to dst and returns dst + length. With `readable`
// bytes readable from src, pieces of up to 32 bytes are copied as two
// 16-byte blocks, which may overwrite up to 31 bytes past dst + length.
inline char *copyPiece(char *dst, const char *src, size_t length, size_t readable) {
    if (length <= 32 && readable >= 32) {
        memcpy(dst, src, 16);
        memcpy(dst + 16, src + 16, 16);
    } else {
        memcpy(dst, src, length);
    }
    return dst + length;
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
    size_t i = 0;
#if RUXO_WORD_SCAN
    const uint64_t pattern = kOnes * static_cast<unsigned char>(pairSep);
    for (; i + 8 <= n; i += 8) {
        uint64_t v;
        memcpy(&v, str + i, 8);
        // One high bit per match: their sum lands in the top byte.
        separators += static_cast<size_t>(((equalBytes(v, pattern) >> 7) * kOnes) >> 56);
    }
#endif
    for (; i < n; ++i) separators += str[i] == pairSep;
    const size_t bound = n / 2 + 1;
    return separators < bound ? separators + 1 : bound;
}

// The common shape, key=value pairs (or bare keys) with one separator
// between tokens, is parsed here from the stream of separator positions;
// at the first segment of any other shape the rules are followed byte by
// byte from that segment's start on (parseFrom).
template <typename Offset>
size_t parsePairSpans(const char *str, size_t n, char pairSep, char kvSep,
                      PairSpanOf<Offset> *spans, size_t capacity) {
    if (n == 0) return 0;
    SeparatorScan scan(str, n, pairSep, kvSep);
    size_t index = 0;
    size_t p = 0;  // where the segment starts
    const auto store = [&](size_t keyEnd, size_t valueAt, size_t valueEnd) {
        if (index < capacity) {
            spans[index] = PairSpanOf<Offset>{
                static_cast<Offset>(p), static_cast<Offset>(keyEnd - p),
                static_cast<Offset>(valueAt), static_cast<Offset>(valueEnd - valueAt)};
        }
        ++index;
    };
    for (;;) {
        const size_t first = scan.next();
        if (first == p) break;  // a separator opens the segment
        if (first == n) {
            store(n, n, n);
            return index;
        }
        if (str[first] == pairSep) {
            store(first, first, first);  // a bare key
            if (first + 1 >= n) return index;
            p = first + 1;
            continue;
        }
        const size_t second = scan.next();
        if (second == n) {
            store(first, first + 1, n);
            return index;
        }
        if (str[second] == kvSep) break;  // a third token, or a run of kvSep
        store(first, first + 1, second);
        if (second + 1 >= n) return index;
        p = second + 1;
    }
    return parseFrom(str, n, pairSep, kvSep, spans, capacity, p, index);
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
    if (count < 2) return true;
    if (count <= kFewKeys) {
        KeyEntry<Offset> entries[kFewKeys];
        for (size_t i = 0; i < count; ++i) {
            entries[i] = KeyEntry<Offset>{prefixOf(spans[i]), static_cast<Offset>(i), spans[i].keyLength};
        }
        orderFewKeys(entries, count, text);
        for (size_t k = 0; k < count; ++k) few_[k] = entries[k].position;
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
    for (size_t i = 0; i < count; ++i) {
        entries[i] = KeyEntry<Offset>{prefixOf(spans[i]), static_cast<Offset>(i), spans[i].keyLength};
    }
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
    for (size_t k = 0; k < count; ++k) {
        const PairSpanOf<Offset> &s = spans[positions == nullptr ? k : positions[k]];
        const char *key = str + s.keyAt;
        const size_t keyEnd = static_cast<size_t>(s.keyAt) + s.keyLength;
        if (s.valueLength != 0 && s.valueAt == keyEnd + 1) {
            // key, kvSep, value as they stand in str: one piece.
            dst = copyPiece(dst, key, s.keyLength + 1 + s.valueLength,
                            static_cast<size_t>(readableEnd - key));
        } else {
            dst = copyPiece(dst, key, s.keyLength, static_cast<size_t>(readableEnd - key));
            *dst++ = kvSep;
            const char *value = str + s.valueAt;
            dst = copyPiece(dst, value, s.valueLength, static_cast<size_t>(readableEnd - value));
        }
        *dst++ = pairSep;
    }
    return count == 0 ? dst : dst - 1;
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
