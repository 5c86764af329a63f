// Parameter pairs: parsing a parameter string into key/value pairs, ordering
// them by key and joining them back into one string.
#ifndef RUXO_PARAMS_PAIRS_H
#define RUXO_PARAMS_PAIRS_H

#include <stddef.h>
#include <stdint.h>

#include "common/heap_buffer.h"
#include "include/ruxo_core.h"
#include "params/key_order.h"
#include "params/tokenizer.h"

namespace ruxo {
namespace params {

// The one shared constant empty string that stands for a missing key or
// value.
extern const char kEmptyString[];

// Cuts str[0, n) in place into `count` pairs (count being the number of
// tokens of str on pairSep): segment i's first token on kvSep becomes
// pairs[i].key and its second pairs[i].value; later tokens are cut but
// dropped. Missing keys and values become kEmptyString. Segments beyond
// `count` are cut but not stored; records beyond the last segment are set to
// empty pairs. Allocates nothing.
void parsePairs(char *str, size_t n, Separator pairSep, Separator kvSep, Kv *pairs,
                size_t count);

// Orders pairs by key (strcmp) exactly as the exchange procedure leaves them:
// for i < j in increasing order, swap pairs[i] and pairs[j] when
// pairs[i].key > pairs[j].key. Quadratic in `count`; allocates nothing.
void orderPairsByExchange(Kv *pairs, size_t count);

// Leaves pairs in exactly the order orderPairsByExchange would, in
// O(count log count) key comparisons. Short arrays are ordered by the
// exchange procedure itself, and up to 16 pairs, or pairs whose keys never
// decrease, without memory; others need one malloc'd scratch block (32 bytes
// per pair), released before returning. Returns false, with the pairs
// untouched, when that memory cannot be obtained or a key is 4 GiB or
// longer (the entries hold 32-bit lengths); the exchange procedure then
// gives the same order.
bool orderPairsByKey(Kv *pairs, size_t count);

// Arrays shorter than this are ordered by the exchange procedure itself,
// which is faster there than sorting: at 4 pairs, while sorting is at 6
// (ruxo-order-bench).
constexpr size_t kExchangeBelow = 6;

// The sorting path of orderPairsByKey for any count, also below
// kExchangeBelow; the same contract. `method` picks the sort of more than
// 16 pairs, for tests and benchmarks (key_order.h).
bool orderPairsBySorting(Kv *pairs, size_t count, SortMethod method = SortMethod::kAuto);

// A pair as offsets into the string it was parsed from, which is only read:
// the key is str[keyAt, keyAt + keyLength), the value likewise. A missing
// key or value is an empty span (its offset then means nothing). Offset is
// uint32_t for strings under 4 GiB (PairSpan), size_t for any (WidePairSpan).
template <typename Offset>
struct PairSpanOf {
    Offset keyAt;
    Offset keyLength;
    Offset valueAt;
    Offset valueLength;
};
using PairSpan = PairSpanOf<uint32_t>;
using WidePairSpan = PairSpanOf<size_t>;

// Strings shorter than this take PairSpan; longer ones WidePairSpan.
constexpr size_t kNarrowSpansBelow = static_cast<size_t>(UINT32_MAX);

// The pairs parsePairs would cut from str[0, n) on one-byte separators, as
// spans, leaving str untouched: the same keys and values, by the same
// tokenizer, in one pass that finds both separators 8 bytes at a time.
// Stores at most `capacity` spans (a string of n bytes has at most
// min(n / 2 + 1, number of pairSep bytes + 1) segments) and returns the
// number of segments. Offset must hold n.
template <typename Offset>
size_t parsePairSpans(const char *str, size_t n, char pairSep, char kvSep,
                      PairSpanOf<Offset> *spans, size_t capacity);

// An upper bound of the number of segments of str[0, n) on pairSep: one more
// than the number of pairSep bytes, and at most n / 2 + 1. One pass, 8 bytes
// at a time.
size_t segmentBound(const char *str, size_t n, char pairSep);

// The order the exchange procedure leaves spans[0, count) of str[0, n) in,
// by key: position(k) is the index, before ordering, of the pair that ends
// in slot k. Up to 16 pairs, or pairs whose keys never decrease, are ordered
// without memory; others take one malloc'd block (32 bytes per pair, or 48
// with WidePairSpan), held until the object is destroyed. O(count log count).
template <typename Offset>
class SpanOrder {
public:
    SpanOrder() = default;
    SpanOrder(const SpanOrder &) = delete;
    SpanOrder &operator=(const SpanOrder &) = delete;
    ~SpanOrder() { free(block_); }

    // False, with the order unset, when the block cannot be obtained.
    bool compute(const char *str, size_t n, const PairSpanOf<Offset> *spans, size_t count,
                 SortMethod method = SortMethod::kAuto);

    // The positions in their final order, or NULL when that is the array
    // order itself.
    const Offset *positions() const { return positions_; }
    size_t position(size_t k) const { return positions_ == nullptr ? k : positions_[k]; }

private:
    Offset few_[kFewKeys];
    KeyEntry<Offset> *block_ = nullptr;  // malloc'd, or NULL
    const Offset *positions_ = nullptr;
};

// The pairs of str[0, n) joined (as joinPairSpans does) in the order they
// stand, provided their keys never decrease: then that order is the exchange
// procedure's, and no spans are needed. Returns the end of the joined text,
// or NULL at the first key smaller than the one before it (dst then holds
// a part of the text). dst needs the joined length plus kJoinSlack bytes
// (n + segmentBound(str, n, pairSep) + kJoinSlack suffice). One pass.
char *joinAscendingPairs(char *dst, const char *str, size_t n, char pairSep, char kvSep);

// Bytes past its end that joinPairSpans may overwrite.
constexpr size_t kJoinSlack = 32;

// joinPairs for spans of str[0, n): key kvSep value of each pair, in the
// order `positions` gives (NULL: array order), separated by pairSep. Returns
// the end of the joined text; nothing is written there, but up to
// kJoinSlack bytes past it may have been overwritten, so dst needs the
// joined length plus kJoinSlack bytes. The pieces are copied 16 bytes at a
// time where str has the bytes to read (its zero included).
template <typename Offset>
char *joinPairSpans(char *dst, const char *str, size_t n, const PairSpanOf<Offset> *spans,
                    size_t count, const Offset *positions, char pairSep, char kvSep);

// Writes the pairs in array order as key kvSep value, separated by pairSep,
// to dst followed by a zero; returns a pointer to that zero. dst must have
// room for all of it. For a parameter string of n bytes in `count` segments
// on "&" and "=", n + count + 1 bytes always suffice: each segment grows by
// at most the one "=" added when it has none.
char *joinPairs(char *dst, const Kv *pairs, size_t count, Separator pairSep,
                Separator kvSep);

}  // namespace params
}  // namespace ruxo

#endif
