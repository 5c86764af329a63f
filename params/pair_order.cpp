// Ordering pairs by key in O(n log n) with exactly the order that the
// exchange procedure (orderPairsByExchange) leaves.
//
// Pairs with distinct keys simply end in key order. For a key that occurs
// m >= 2 times, at positions p1 < ... < pm of the array before ordering, the
// exchange procedure leaves its pairs in the order of this queue: start
// empty; for i = 1 .. m, append the pair at pi, then rotate the queue (front
// to back) c mod (queue length) times, where c is the number of pairs with a
// strictly smaller key strictly between pi and p(i+1) (for i = m: between pm
// and the end of the array). The counts c for every key come from one
// Fenwick tree over positions: keys are taken in increasing order, each
// key's gaps are queried, then its positions are marked.
#include <stdint.h>
#include <string.h>

#include "common/heap_buffer.h"
#include "params/pairs.h"

namespace ruxo {
namespace params {
namespace {

// Runs this short are sorted by insertion before merging.
constexpr size_t kInsertionRun = 8;

// A pair in the sort: its key and the key's length, the key's first 8
// bytes as a big-endian number padded with zero bytes (so numbers compare as
// the bytes do under strcmp), and its position before ordering. Most
// comparisons are settled by the prefix alone, without reaching the key's
// text.
struct SortEntry {
    uint64_t prefix;
    const char *key;
    size_t keyLength;
    size_t position;
};

inline SortEntry makeEntry(const char *key, size_t keyLength, size_t position) {
    uint64_t prefix = 0;
    if (keyLength >= 8) {
        memcpy(&prefix, key, 8);
#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_BIG_ENDIAN__
        prefix = __builtin_bswap64(prefix);
#endif
    } else if (keyLength != 0) {
        for (size_t i = 0; i < keyLength; ++i) prefix = (prefix << 8) | static_cast<unsigned char>(key[i]);
        prefix <<= 8 * (8 - keyLength);
    }
    return SortEntry{prefix, key, keyLength, position};
}

// strcmp's order of the two keys (which hold no zero byte): negative, zero
// or positive.
inline int compareKeys(const SortEntry &x, const SortEntry &y) {
    if (x.prefix != y.prefix) return x.prefix < y.prefix ? -1 : 1;
    // Equal prefixes: a key shorter than 8 bytes has a zero byte in its
    // prefix where the other key must have one too, so they are equal.
    // Otherwise both start with the same 8 bytes; compare the rest, and a key
    // that is a beginning of the other sorts first.
    if (x.keyLength < 8) return 0;
    const size_t shorter = x.keyLength < y.keyLength ? x.keyLength : y.keyLength;
    const int rest = memcmp(x.key + 8, y.key + 8, shorter - 8);
    if (rest != 0) return rest;
    return x.keyLength < y.keyLength ? -1 : (x.keyLength > y.keyLength ? 1 : 0);
}

inline bool keyLess(const SortEntry &x, const SortEntry &y) { return compareKeys(x, y) < 0; }

// Sorts entries[0, count) by key, stably: equal keys keep their positions in
// increasing order. A bottom-up merge sort; `tmp` holds count entries.
void sortByKey(SortEntry *entries, SortEntry *tmp, size_t count) {
    for (size_t start = 0; start < count; start += kInsertionRun) {
        const size_t end = start + kInsertionRun < count ? start + kInsertionRun : count;
        for (size_t i = start + 1; i < end; ++i) {
            const SortEntry held = entries[i];
            size_t j = i;
            for (; j > start && keyLess(held, entries[j - 1]); --j) entries[j] = entries[j - 1];
            entries[j] = held;
        }
    }
    SortEntry *from = entries;
    SortEntry *to = tmp;
    for (size_t width = kInsertionRun; width < count; width *= 2) {
        for (size_t left = 0; left < count; left += 2 * width) {
            const size_t mid = left + width < count ? left + width : count;
            const size_t right = mid + width < count ? mid + width : count;
            // Already in order: copy the two runs as they are.
            if (mid == right || !keyLess(from[mid], from[mid - 1])) {
                memcpy(to + left, from + left, (right - left) * sizeof *from);
                continue;
            }
            size_t i = left, j = mid, k = left;
            while (i < mid && j < right) {
                // Taking from the left run on ties keeps the sort stable.
                to[k++] = keyLess(from[j], from[i]) ? from[j++] : from[i++];
            }
            while (i < mid) to[k++] = from[i++];
            while (j < right) to[k++] = from[j++];
        }
        SortEntry *swap = from;
        from = to;
        to = swap;
    }
    if (from != entries) memcpy(entries, from, count * sizeof *entries);
}

// Counts marked positions: tree[1 .. count] is a Fenwick tree over
// positions 0 .. count-1.
class PositionCounter {
public:
    PositionCounter(size_t *tree, size_t count) : tree_(tree), count_(count) {
        memset(tree_, 0, (count + 1) * sizeof *tree_);
    }

    void mark(size_t position) {
        for (size_t i = position + 1; i <= count_; i += i & (0 - i)) ++tree_[i];
    }

    // Marked positions in [0, end).
    size_t before(size_t end) const {
        size_t n = 0;
        for (size_t i = end; i != 0; i -= i & (0 - i)) n += tree_[i];
        return n;
    }

    // Marked positions strictly between `low` and `high` (low < high).
    size_t between(size_t low, size_t high) const { return before(high) - before(low + 1); }

private:
    size_t *tree_;
    size_t count_;
};

// The queue of one key's pairs, in a ring of `capacity` slots. A rotation by
// r moves min(r, size - r) elements: front to back, or back to front.
class PositionQueue {
public:
    PositionQueue(size_t *ring, size_t capacity) : ring_(ring), capacity_(capacity) {}

    void pushBack(size_t position) { ring_[slot(size_)] = position; ++size_; }

    // Moves the front element to the back `times` times.
    void rotate(size_t times) {
        const size_t r = times % size_;
        if (r <= size_ - r) {
            for (size_t k = 0; k < r; ++k) {
                ring_[slot(size_)] = ring_[head_];
                head_ = slot(1);
            }
        } else {
            for (size_t k = r; k < size_; ++k) {
                head_ = head_ == 0 ? capacity_ - 1 : head_ - 1;
                ring_[head_] = ring_[slot(size_)];
            }
        }
    }

    size_t at(size_t k) const { return ring_[slot(k)]; }

private:
    size_t slot(size_t k) const {
        const size_t s = head_ + k;
        return s >= capacity_ ? s - capacity_ : s;
    }

    size_t *ring_;
    size_t capacity_;
    size_t head_ = 0;
    size_t size_ = 0;
};

// Keys in increasing order; each run of equal keys is one key's positions,
// increasing, and its slots of the result, which get the order of its queue.
void fixRepeatedKeys(SortEntry *entries, size_t count, size_t *tree, size_t *ring) {
    PositionCounter smaller(tree, count);
    for (size_t start = 0; start < count;) {
        size_t end = start + 1;
        while (end < count && compareKeys(entries[end], entries[start]) == 0) ++end;
        const size_t m = end - start;
        if (m >= 2) {
            PositionQueue queue(ring, m);
            for (size_t i = 0; i < m; ++i) {
                const size_t p = entries[start + i].position;
                const size_t next = i + 1 < m ? entries[start + i + 1].position : count;
                queue.pushBack(p);
                if (next > p + 1) queue.rotate(smaller.between(p, next));
            }
            for (size_t i = 0; i < m; ++i) smaller.mark(entries[start + i].position);
            for (size_t i = 0; i < m; ++i) entries[start + i].position = queue.at(i);
        } else {
            smaller.mark(entries[start].position);
        }
        start = end;
    }
}

// Orders `records` (Kv or PairSpan) by their keys, as the exchange
// procedure would. One malloc'd block holds the entries, their merge buffer
// (afterwards the reordered records), the Fenwick tree and the queue ring.
// Up to this many pairs are first sorted by insertion on the stack; when
// their keys are all distinct (the usual request) that is the whole answer
// and nothing is allocated.
constexpr size_t kSmallCount = 16;

template <typename Record, typename EntryOf>
bool orderDistinctFew(Record *records, size_t count, EntryOf entryOf) {
    SortEntry entries[kSmallCount];
    for (size_t i = 0; i < count; ++i) {
        const SortEntry held = entryOf(records[i], i);
        size_t j = i;
        for (; j > 0 && keyLess(held, entries[j - 1]); --j) entries[j] = entries[j - 1];
        entries[j] = held;
    }
    for (size_t k = 1; k < count; ++k) {
        if (compareKeys(entries[k - 1], entries[k]) == 0) return false;
    }
    Record reordered[kSmallCount];
    for (size_t k = 0; k < count; ++k) reordered[k] = records[entries[k].position];
    memcpy(records, reordered, count * sizeof *records);
    return true;
}

template <typename Record, typename EntryOf>
bool orderRecords(Record *records, size_t count, EntryOf entryOf) {
    if (count < 2) return true;
    if (count <= kSmallCount && orderDistinctFew(records, count, entryOf)) return true;
    static_assert(sizeof(SortEntry) >= sizeof(Record), "reordered records fit the merge buffer");
    constexpr size_t kBytesPerPair = 2 * sizeof(SortEntry) + 2 * sizeof(size_t);
    if (count > (static_cast<size_t>(-1) - sizeof(size_t)) / kBytesPerPair) return false;
    HeapBuffer<unsigned char> block(
        HeapBuffer<unsigned char>::allocate(count * kBytesPerPair + sizeof(size_t)));
    if (!block) return false;
    SortEntry *entries = reinterpret_cast<SortEntry *>(block.get());
    SortEntry *merge = entries + count;
    size_t *tree = reinterpret_cast<size_t *>(merge + count);
    size_t *ring = tree + count + 1;

    for (size_t i = 0; i < count; ++i) entries[i] = entryOf(records[i], i);
    sortByKey(entries, merge, count);

    // With every key distinct, key order is the whole answer.
    bool repeats = false;
    for (size_t k = 1; k < count && !repeats; ++k) repeats = compareKeys(entries[k - 1], entries[k]) == 0;
    if (repeats) fixRepeatedKeys(entries, count, tree, ring);

    Record *reordered = reinterpret_cast<Record *>(merge);
    for (size_t k = 0; k < count; ++k) reordered[k] = records[entries[k].position];
    memcpy(records, reordered, count * sizeof *records);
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

bool orderPairsBySorting(Kv *pairs, size_t count) {
    return orderRecords(pairs, count, [](const Kv &pair, size_t position) {
        return makeEntry(pair.key, strlen(pair.key), position);
    });
}

bool orderPairSpans(PairSpan *spans, size_t count) {
    return orderRecords(spans, count, [](const PairSpan &span, size_t position) {
        return makeEntry(span.key, span.keyLength, position);
    });
}

}  // namespace params
}  // namespace ruxo
