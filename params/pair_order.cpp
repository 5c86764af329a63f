// Ordering Kv records by key with exactly the exchange procedure's order
// (key_order.h): what splitKvs does after cutting the pairs.
#include <stdint.h>
#include <string.h>

#include "common/heap_buffer.h"
#include "params/key_order.h"
#include "params/pairs.h"

namespace ruxo {
namespace params {
namespace {

using Entry = KeyEntry<uint32_t>;

const char *keyOfPair(const void *context, size_t position) {
    return static_cast<const Kv *>(context)[position].key;
}

// The entries of pairs[0, count). False when a key is too long for an
// entry's 32-bit length; the caller then orders by the exchange procedure.
bool fillEntries(const Kv *pairs, size_t count, Entry *entries) {
    for (size_t i = 0; i < count; ++i) {
        const size_t length = strlen(pairs[i].key);
        if (length > UINT32_MAX) return false;
        entries[i] = Entry{keyPrefix(pairs[i].key, length), static_cast<uint32_t>(i),
                           static_cast<uint32_t>(length)};
    }
    return true;
}

}  // namespace

bool orderPairsByKey(Kv *pairs, size_t count) {
    if (count < kExchangeBelow) {
        orderPairsByExchange(pairs, count);
        return true;
    }
    return orderPairsBySorting(pairs, count);
}

bool orderPairsBySorting(Kv *pairs, size_t count, SortMethod method) {
    static_assert(sizeof(Entry) >= sizeof(Kv), "reordered records fit the scratch entries");
    if (count < 2) return true;
    if (count > UINT32_MAX / 2) return false;
    const KeyText text{pairs, keyOfPair};
    if (count <= kFewKeys) {
        Entry entries[kFewKeys];
        Kv held[kFewKeys];
        if (!fillEntries(pairs, count, entries)) return false;
        orderFewKeys(entries, count, text);
        memcpy(held, pairs, count * sizeof *pairs);
        for (size_t k = 0; k < count; ++k) pairs[k] = held[entries[k].position];
        return true;
    }
    if (keysAscending(count, [&](size_t i, const char *&key, size_t &length) {
            key = pairs[i].key;
            length = strlen(key);
        })) {
        return true;
    }
    HeapBuffer<Entry> block(HeapBuffer<Entry>::allocate(2 * count));
    if (!block) return false;
    Entry *entries = block.get();
    if (!fillEntries(pairs, count, entries)) return false;
    const Entry *sorted = orderKeys(entries, entries + count, count, text, method);
    // The records in their new order go to the array the result is not in.
    Kv *reordered = reinterpret_cast<Kv *>(sorted == entries ? entries + count : entries);
    for (size_t k = 0; k < count; ++k) reordered[k] = pairs[sorted[k].position];
    memcpy(pairs, reordered, count * sizeof *pairs);
    return true;
}

}  // namespace params
}  // namespace ruxo
