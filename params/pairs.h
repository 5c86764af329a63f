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
// empty pairs. Returns the number of segments, which may exceed `count`.
// Allocates nothing.
size_t parsePairs(char *str, size_t n, Separator pairSep, Separator kvSep, Kv *pairs,
                  size_t count);

// Orders pairs by key (strcmp) exactly as the exchange procedure leaves them:
// for i < j in increasing order, swap pairs[i] and pairs[j] when
// pairs[i].key > pairs[j].key. Quadratic in `count`; allocates nothing.
void orderPairsByExchange(Kv *pairs, size_t count);

// Leaves pairs in exactly the order orderPairsByExchange would, in
// O(count log count) key comparisons. Short arrays are ordered by the
// exchange procedure itself; longer ones need one malloc'd scratch block
// (56 bytes per pair on 64-bit targets), released before returning. Returns
// false, with the pairs untouched, when that memory cannot be obtained.
bool orderPairsByKey(Kv *pairs, size_t count);

// Arrays shorter than this are ordered by the exchange procedure itself,
// which is faster there than sorting with scratch memory (measured with
// ruxo-order-bench).
constexpr size_t kExchangeBelow = 8;

// The sorting path of orderPairsByKey for any count, also below
// kExchangeBelow; the same contract.
bool orderPairsBySorting(Kv *pairs, size_t count);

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
