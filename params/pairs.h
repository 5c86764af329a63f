// Parameter pairs: parsing a parameter string into key/value pairs, ordering
// them by key and joining them back into one string.
#ifndef RUXO_PARAMS_PAIRS_H
#define RUXO_PARAMS_PAIRS_H

#include <stddef.h>

#include "include/ruxo_core.h"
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
// exchange procedure itself, and up to 16 pairs with distinct keys on the
// stack; others need one malloc'd scratch block (80 bytes per pair on
// 64-bit targets), released before returning. Returns false, with the pairs
// untouched, when that memory cannot be obtained.
bool orderPairsByKey(Kv *pairs, size_t count);

// Arrays shorter than this are ordered by the exchange procedure itself,
// which is faster there than sorting with scratch memory (measured with
// ruxo-order-bench).
constexpr size_t kExchangeBelow = 8;

// The sorting path of orderPairsByKey for any count, also below
// kExchangeBelow; the same contract.
bool orderPairsBySorting(Kv *pairs, size_t count);

// A pair as two spans of the string it was parsed from; nothing is written
// into that string, so the spans are not zero-terminated.
struct PairSpan {
    const char *key;
    size_t keyLength;
    const char *value;
    size_t valueLength;
};

// The pairs parsePairs would cut from str[0, n) on one-byte separators, as
// spans, leaving str untouched: the same keys and values, by the same
// tokenizer. Stores at most `capacity` spans (a string of n bytes has at
// most n / 2 + 1 segments) and returns the number of segments. Missing keys
// and values are empty spans.
size_t parsePairSpans(const char *str, size_t n, char pairSep, char kvSep, PairSpan *spans,
                      size_t capacity);

// orderPairsBySorting for spans: exactly the exchange procedure's order by
// key, in O(count log count); one malloc'd scratch block, released before
// returning. Returns false, with the spans untouched, without that memory.
bool orderPairSpans(PairSpan *spans, size_t count);

// joinPairs for spans: key kvSep value, separated by pairSep, then a zero;
// returns a pointer to the zero. dst needs the joined length plus one byte.
char *joinPairSpans(char *dst, const PairSpan *spans, size_t count, char pairSep, char kvSep);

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
