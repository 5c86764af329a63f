// Ordering keys exactly as the exchange procedure leaves them, in
// O(n log n): the core that the pair orderings (Kv records and spans) build on.
//
// The exchange procedure: for i < j, in increasing order, swap keys i and j
// when key i > key j (strcmp, bytes unsigned). Distinct keys end in key order.
// For a key that occurs m >= 2 times, at positions p1 < ... < pm before
// ordering, its pairs end in the order of this queue: start empty; for
// i = 1 .. m, append the pair at pi, then rotate the queue (front to back)
// c_i mod i times, where c_i is the number of pairs with a strictly smaller
// key strictly between pi and p(i+1) (for i = m: between pm and the end).
#ifndef RUXO_PARAMS_KEY_ORDER_H
#define RUXO_PARAMS_KEY_ORDER_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace ruxo {
namespace params {

// A key in the ordering: its first 8 bytes as a big-endian number padded
// with zero bytes (keys hold no zero byte, so numbers compare as the bytes do
// under strcmp), its position before ordering and its length. Index is
// uint32_t below 2^32 keys and bytes, size_t beyond.
template <typename Index>
struct KeyEntry {
    uint64_t prefix;
    Index position;
    Index length;
};

// Where the ordering reads a key's bytes past its first 8, which it needs
// only for keys of more than 8 bytes that share their first 8: at(context,
// position) is the key at `position`.
struct KeyText {
    const void *context;
    const char *(*at)(const void *context, size_t position);

    const char *operator()(size_t position) const { return at(context, position); }
};

inline uint64_t bigEndian64(uint64_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return v;
#else
    return __builtin_bswap64(v);
#endif
}

// The prefix of key[0, length).
inline uint64_t keyPrefix(const char *key, size_t length) {
    if (length >= 8) {
        uint64_t v;
        memcpy(&v, key, 8);
        return bigEndian64(v);
    }
    uint64_t prefix = 0;
    for (size_t i = 0; i < length; ++i) prefix = (prefix << 8) | static_cast<unsigned char>(key[i]);
    return length == 0 ? 0 : prefix << (8 * (8 - length));
}

// The same for a key with at least 8 readable bytes from its start (its own
// and whatever follows it): one load, the bytes past the key masked off.
inline uint64_t keyPrefixOf8Readable(const char *key, size_t length) {
    uint64_t v;
    memcpy(&v, key, 8);
    v = bigEndian64(v);
    // The top `length` bytes kept; for length 0 the mask is 0.
    return length >= 8 ? v : v & ~(~uint64_t{0} >> (8 * length));
}

// strcmp's order of two keys (negative, zero or positive), given with their
// prefixes. The bytes past the eighth are read only when the prefixes are
// equal and both keys are longer than 8 bytes: with equal prefixes, a key
// shorter than 8 bytes has a zero byte where the other must have one too, so
// the two are equal; otherwise the rest decides, and a key that is a
// beginning of the other sorts first.
inline int compareKeys(uint64_t prefixA, const char *a, size_t lengthA, uint64_t prefixB,
                       const char *b, size_t lengthB) {
    if (prefixA != prefixB) return prefixA < prefixB ? -1 : 1;
    if (lengthA < 8 || lengthB < 8) return 0;
    const size_t shorter = lengthA < lengthB ? lengthA : lengthB;
    if (shorter > 8) {
        const int rest = memcmp(a + 8, b + 8, shorter - 8);
        if (rest != 0) return rest;
    }
    return lengthA < lengthB ? -1 : (lengthA > lengthB ? 1 : 0);
}

// True when `count` keys, in position order, never decrease; keyAt(i, key,
// length) gives key i through its two out-parameters. The exchange procedure
// then swaps nothing, so the array order is its order. Stops at the first
// decrease.
template <typename KeyAt>
bool keysAscending(size_t count, KeyAt keyAt) {
    if (count < 2) return true;
    const char *previous;
    size_t previousLength;
    keyAt(0, previous, previousLength);
    uint64_t previousPrefix = keyPrefix(previous, previousLength);
    for (size_t i = 1; i < count; ++i) {
        const char *key;
        size_t length;
        keyAt(i, key, length);
        const uint64_t prefix = keyPrefix(key, length);
        if (compareKeys(previousPrefix, previous, previousLength, prefix, key, length) > 0) {
            return false;
        }
        previous = key;
        previousLength = length;
        previousPrefix = prefix;
    }
    return true;
}

// At most this many keys are ordered by orderFewKeys, on the caller's
// stack: insertion sort, or the exchange procedure itself when keys repeat.
constexpr size_t kFewKeys = 16;

// Leaves entries[0, count), count <= kFewKeys, whose positions are
// 0 .. count-1, in the exchange procedure's order. Allocates nothing.
template <typename Index>
void orderFewKeys(KeyEntry<Index> *entries, size_t count, const KeyText &text);

// How orderKeys sorts: kAuto picks by count (the measured cut-over); the
// others are for tests and benchmarks that must reach one method.
enum class SortMethod { kAuto, kMerge, kRadix };

// Counts from which kAuto sorts by radix rather than by merging: merging is
// faster at 1,024 keys, the radix sort at 1,536 (ruxo-order-bench).
constexpr size_t kRadixFrom = 1280;

// Orders entries[0, count) as the exchange procedure would: afterwards the
// returned array (entries or scratch, both of `count` entries) holds the
// entries in their final order, so its [k].position is where the key in slot
// k stood before. The other array is used as scratch. Allocates nothing.
// O(count log count) key comparisons and steps.
template <typename Index>
KeyEntry<Index> *orderKeys(KeyEntry<Index> *entries, KeyEntry<Index> *scratch, size_t count,
                           const KeyText &text, SortMethod method = SortMethod::kAuto);

}  // namespace params
}  // namespace ruxo

#endif
