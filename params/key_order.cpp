// The exchange procedure's order in O(n log n): a stable sort of the keys
// (insertion sort, merging, or a radix sort on the 8-byte prefixes), then,
// for every repeated key, its queue (see key_order.h) worked out offline.
//
// The queue of one key, of m pairs at positions p1 < ... < pm, is kept as a
// list L with a head index h: the queue is L read from h, wrapping around.
// Appending x is inserting x into L at index h (just before the head); the
// rotation that follows moves the head: h = (h + 1 + c_i mod i) mod i. So the
// index at which each pair is inserted is known arithmetic, and the final L
// follows from the insertions taken in reverse: the pair inserted last takes
// slot ins_m, each earlier one the ins_i-th slot still free (counting from
// 0), found in O(log m) with a tree of free-slot counts. The queue is then L
// read from the final h.
//
// The counts c_i come from one sweep over the positions: S(p), the number of
// pairs before position p with a strictly smaller key, is a prefix count in a
// Fenwick tree over key ranks, and c_i = S(p(i+1)) - S(pi), or for i = m the
// number of smaller keys overall less S(pm).
#include "params/key_order.h"

namespace ruxo {
namespace params {
namespace {

template <typename Index>
inline int compareEntries(const KeyEntry<Index> &a, const KeyEntry<Index> &b,
                          const KeyText &text) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix ? -1 : 1;
    if (a.length < 8 || b.length < 8) return 0;  // equal keys (see compareKeys)
    const Index shorter = a.length < b.length ? a.length : b.length;
    if (shorter > 8) {
        const int rest = memcmp(text(a.position) + 8, text(b.position) + 8, shorter - 8);
        if (rest != 0) return rest;
    }
    return a.length < b.length ? -1 : (a.length > b.length ? 1 : 0);
}

template <typename Index>
inline bool entryLess(const KeyEntry<Index> &a, const KeyEntry<Index> &b, const KeyText &text) {
    return compareEntries(a, b, text) < 0;
}

// Insertion sort of e[0, count): stable.
template <typename Index>
void insertionSort(KeyEntry<Index> *e, size_t count, const KeyText &text) {
    for (size_t i = 1; i < count; ++i) {
        const KeyEntry<Index> held = e[i];
        size_t j = i;
        for (; j > 0 && entryLess(held, e[j - 1], text); --j) e[j] = e[j - 1];
        e[j] = held;
    }
}

// Runs this short are sorted by insertion before merging.
constexpr size_t kInsertionRun = 8;

// Stable bottom-up merge sort of e[0, count); tmp holds count entries.
// Returns the array (e or tmp) that holds the result.
template <typename Index>
KeyEntry<Index> *mergeSort(KeyEntry<Index> *e, KeyEntry<Index> *tmp, size_t count,
                           const KeyText &text) {
    for (size_t start = 0; start < count; start += kInsertionRun) {
        const size_t run = count - start < kInsertionRun ? count - start : kInsertionRun;
        insertionSort(e + start, run, text);
    }
    KeyEntry<Index> *from = e;
    KeyEntry<Index> *to = tmp;
    for (size_t width = kInsertionRun; width < count; width *= 2) {
        for (size_t left = 0; left < count; left += 2 * width) {
            const size_t mid = left + width < count ? left + width : count;
            const size_t right = mid + width < count ? mid + width : count;
            size_t i = left, j = mid, k = left;
            if (mid != right && entryLess(from[mid], from[mid - 1], text)) {
                while (i < mid && j < right) {
                    // Taking from the left run on ties keeps the sort stable.
                    to[k++] = entryLess(from[j], from[i], text) ? from[j++] : from[i++];
                }
            }
            while (i < mid) to[k++] = from[i++];
            while (j < right) to[k++] = from[j++];
        }
        KeyEntry<Index> *swap = from;
        from = to;
        to = swap;
    }
    return from;
}

// Stable LSD radix sort of from[0, count) by prefix, a byte at a time,
// skipping the bytes in which all prefixes agree; `to` holds count entries.
// Returns the array that holds the result.
template <typename Index>
KeyEntry<Index> *radixSortByPrefix(KeyEntry<Index> *from, KeyEntry<Index> *to, size_t count) {
    Index counts[8][256];
    memset(counts, 0, sizeof counts);
    for (size_t i = 0; i < count; ++i) {
        const uint64_t p = from[i].prefix;
        for (unsigned d = 0; d < 8; ++d) ++counts[d][(p >> (8 * d)) & 0xff];
    }
    for (unsigned d = 0; d < 8; ++d) {
        Index *offsets = counts[d];
        const unsigned shift = 8 * d;
        if (offsets[(from[0].prefix >> shift) & 0xff] == count) continue;
        Index sum = 0;
        for (unsigned b = 0; b < 256; ++b) {
            const Index n = offsets[b];
            offsets[b] = sum;
            sum += n;
        }
        for (size_t i = 0; i < count; ++i) {
            const KeyEntry<Index> e = from[i];
            to[offsets[(e.prefix >> shift) & 0xff]++] = e;
        }
        KeyEntry<Index> *swap = from;
        from = to;
        to = swap;
    }
    return from;
}

// After sorting by prefix alone: each run of equal prefixes that holds a key
// of more than 8 bytes is sorted by the whole keys (stably, by merging; tmp
// holds count entries). Keys of at most 8 bytes with equal prefixes are
// equal, so other runs are in order already.
template <typename Index>
void sortLongKeyRuns(KeyEntry<Index> *e, KeyEntry<Index> *tmp, size_t count,
                     const KeyText &text) {
    for (size_t start = 0; start < count;) {
        size_t end = start + 1;
        bool longKey = e[start].length > 8;
        while (end < count && e[end].prefix == e[start].prefix) longKey |= e[end++].length > 8;
        if (longKey && end - start > 1) {
            const size_t run = end - start;
            KeyEntry<Index> *sorted = mergeSort(e + start, tmp, run, text);
            if (sorted != e + start) memcpy(e + start, sorted, run * sizeof *e);
        }
        start = end;
    }
}

// Counts marked key ranks: a Fenwick tree over ranks 0 .. ranks-1 in
// tree[1 .. ranks].
template <typename Index>
class RankCounter {
public:
    RankCounter(Index *tree, size_t ranks) : tree_(tree), ranks_(ranks) {
        memset(tree_, 0, (ranks + 1) * sizeof *tree_);
    }

    void mark(size_t rank) {
        for (size_t i = rank + 1; i <= ranks_; i += i & (0 - i)) ++tree_[i];
    }

    // Marked ranks below `rank`.
    Index below(size_t rank) const {
        Index n = 0;
        for (size_t i = rank; i != 0; i &= i - 1) n += tree_[i];
        return n;
    }

private:
    Index *tree_;
    size_t ranks_;
};

// The free slots 0 .. m-1 of a list, all free at first. An implicit complete
// binary tree over the next power of two of slots: node v (root 1, children
// 2v and 2v + 1) holds the number of free slots in its left half.
template <typename Index>
class FreeSlots {
public:
    FreeSlots() = default;
    FreeSlots(Index *nodes, size_t m) : nodes_(nodes), leaves_(1) {
        while (leaves_ < m) leaves_ *= 2;
        for (size_t first = 1, span = leaves_; first < leaves_; first *= 2, span /= 2) {
            const size_t half = span / 2;
            for (size_t j = 0, low = 0; j < first; ++j, low += span) {
                const size_t real = m > low ? m - low : 0;
                nodes_[first + j] = static_cast<Index>(real < half ? real : half);
            }
        }
    }

    // Takes the k-th free slot (counting from 0; k < free slots) and
    // returns it.
    size_t take(size_t k) {
        size_t v = 1;
        while (v < leaves_) step(nodes_, v, k);
        return v - leaves_;
    }

    // The depth of the tree: the steps of every walk.
    size_t depth() const { return static_cast<size_t>(__builtin_ctzll(leaves_)); }

    // take() in four trees of equal depth at once. The steps of one walk
    // depend on each other; walks in different trees do not, so taking four
    // together lets their steps overlap.
    static void take4(FreeSlots *t, size_t *k) {
        Index *const n0 = t[0].nodes_, *const n1 = t[1].nodes_, *const n2 = t[2].nodes_,
                     *const n3 = t[3].nodes_;
        size_t k0 = k[0], k1 = k[1], k2 = k[2], k3 = k[3];
        size_t v0 = 1, v1 = 1, v2 = 1, v3 = 1;
        const size_t leaves = t[0].leaves_;
        while (v0 < leaves) {
            step(n0, v0, k0);
            step(n1, v1, k1);
            step(n2, v2, k2);
            step(n3, v3, k3);
        }
        k[0] = v0 - leaves;
        k[1] = v1 - leaves;
        k[2] = v2 - leaves;
        k[3] = v3 - leaves;
    }

private:
    // One step down from node v: left or right, by the free slots on the
    // left, taking one of them when it goes left. Branch-free.
    static void step(Index *nodes, size_t &v, size_t &k) {
        const size_t left = nodes[v];
        const bool goLeft = k < left;
        nodes[v] = static_cast<Index>(left - goLeft);
        k -= goLeft ? 0 : left;
        v = 2 * v + !goLeft;
    }

    Index *nodes_ = nullptr;
    size_t leaves_ = 0;
};

// The queue of one repeated key while its final list is worked out: its
// entries (slots) in the sorted array, and the insertions still to be taken
// in reverse.
template <typename Index>
struct GroupInProgress {
    KeyEntry<Index> *group;
    size_t m;
    size_t head;  // where the final list is read from
    size_t left;  // insertions not yet taken
    FreeSlots<Index> slots;
};

// Puts the pairs of every repeated key into their queue's order within the
// key's slots of e[0, count) (sorted, stably). `work` holds 3 * count
// indices.
template <typename Index>
void placeRepeatedKeys(KeyEntry<Index> *e, size_t count, Index *work, const KeyText &text) {
    // Ranks: e[k].length becomes the rank of its key (once the next entry
    // has been compared with it), and smaller[position] the rank too.
    Index *smaller = work;
    constexpr size_t kAhead = 16;
    size_t rank = 0;
    for (size_t k = 0; k < count; ++k) {
        if (k + kAhead < count) __builtin_prefetch(&smaller[e[k + kAhead].position], 1);
        if (k != 0) {
            const bool newKey = compareEntries(e[k - 1], e[k], text) != 0;
            e[k - 1].length = static_cast<Index>(rank);
            rank += newKey;
        }
        smaller[e[k].position] = static_cast<Index>(rank);
    }
    e[count - 1].length = static_cast<Index>(rank);
    const size_t ranks = rank + 1;

    // smaller[p]: pairs before p with a strictly smaller key.
    {
        RankCounter<Index> seen(work + count, ranks);
        for (size_t p = 0; p < count; ++p) {
            const Index r = smaller[p];
            smaller[p] = seen.below(r);
            seen.mark(r);
        }
    }

    // Each key whose queue rotates gets its insertion indices (in .length)
    // and a tree of free slots of its own, at nodes + 2 * (its first slot),
    // so that the trees of different keys never overlap.
    Index *const nodes = work + count;
    size_t next = 0;  // the first slot of the next key to be taken up
    const auto takeUp = [&](GroupInProgress<Index> &g) {
        while (next < count) {
            const size_t start = next;
            size_t end = start + 1;
            while (end < count && e[end].length == e[start].length) ++end;
            next = end;
            const size_t m = end - start;
            if (m < 2) continue;
            KeyEntry<Index> *group = e + start;
            size_t h = 0;
            bool rotates = false;
            for (size_t i = 1; i <= m; ++i) {
                if (i + kAhead <= m) __builtin_prefetch(&smaller[group[i - 1 + kAhead].position]);
                const size_t before = smaller[group[i - 1].position];
                const size_t after = i < m ? smaller[group[i].position] : start;
                const size_t r = (after - before) % i;
                group[i - 1].length = static_cast<Index>(h);
                h += 1 + r;
                if (h >= i) h -= i;
                rotates |= r != 0;
            }
            if (!rotates) continue;  // the queue is the pairs in position order
            g.group = group;
            g.m = m;
            g.head = h;
            g.left = m;
            g.slots = FreeSlots<Index>(nodes + 2 * start, m);
            return true;
        }
        return false;
    };
    // The final list L goes into the key's .prefix fields; the queue is L
    // read from the head.
    const auto finish = [](GroupInProgress<Index> &g) {
        KeyEntry<Index> *group = g.group;
        for (size_t k = 0, at = g.head; k < g.m; ++k) {
            group[k].position = static_cast<Index>(group[at].prefix);
            if (++at == g.m) at = 0;
        }
    };

    // The insertions of one key are taken one after the other. Four keys are
    // worked on at once, and while their trees are of equal depth (keys
    // repeated as often, as when rounds of the same keys repeat) one
    // insertion of each is taken together.
    constexpr size_t kLanes = 4;
    GroupInProgress<Index> lanes[kLanes];
    size_t live = 0;
    while (live < kLanes && takeUp(lanes[live])) ++live;
    while (live != 0) {
        bool together = live == kLanes;
        for (size_t j = 1; j < live && together; ++j) {
            together = lanes[j].slots.depth() == lanes[0].slots.depth();
        }
        size_t slots[kLanes];
        if (together) {
            FreeSlots<Index> trees[kLanes];
            for (size_t j = 0; j < kLanes; ++j) {
                trees[j] = lanes[j].slots;
                slots[j] = lanes[j].group[lanes[j].left - 1].length;
            }
            FreeSlots<Index>::take4(trees, slots);
        } else {
            for (size_t j = 0; j < live; ++j) {
                slots[j] = lanes[j].slots.take(lanes[j].group[lanes[j].left - 1].length);
            }
        }
        for (size_t j = 0; j < live; ++j) {
            GroupInProgress<Index> &g = lanes[j];
            const size_t i = --g.left;
            g.group[slots[j]].prefix = g.group[i].position;
            if (g.left == 0) {
                finish(g);
                if (!takeUp(g)) {
                    lanes[j] = lanes[--live];
                    slots[j] = slots[live];
                    --j;
                }
            }
        }
    }
}

template <typename Index>
bool hasRepeats(const KeyEntry<Index> *e, size_t count, const KeyText &text) {
    for (size_t k = 1; k < count; ++k) {
        if (e[k - 1].prefix == e[k].prefix && compareEntries(e[k - 1], e[k], text) == 0) return true;
    }
    return false;
}

}  // namespace

template <typename Index>
void orderFewKeys(KeyEntry<Index> *entries, size_t count, const KeyText &text) {
    insertionSort(entries, count, text);
    if (!hasRepeats(entries, count, text)) return;
    // A key repeats: the exchange procedure itself, at most 120 comparisons,
    // on the entries put back in position order.
    KeyEntry<Index> original[kFewKeys];
    for (size_t k = 0; k < count; ++k) original[entries[k].position] = entries[k];
    for (size_t i = 0; i + 1 < count; ++i) {
        for (size_t j = i + 1; j < count; ++j) {
            if (compareEntries(original[i], original[j], text) > 0) {
                const KeyEntry<Index> held = original[i];
                original[i] = original[j];
                original[j] = held;
            }
        }
    }
    memcpy(entries, original, count * sizeof *entries);
}

template <typename Index>
KeyEntry<Index> *orderKeys(KeyEntry<Index> *entries, KeyEntry<Index> *scratch, size_t count,
                           const KeyText &text, SortMethod method) {
    if (count < 2) return entries;
    if (method == SortMethod::kAuto) {
        method = count >= kRadixFrom ? SortMethod::kRadix : SortMethod::kMerge;
    }
    KeyEntry<Index> *sorted;
    if (method == SortMethod::kRadix) {
        sorted = radixSortByPrefix(entries, scratch, count);
        sortLongKeyRuns(sorted, sorted == entries ? scratch : entries, count, text);
    } else {
        sorted = mergeSort(entries, scratch, count, text);
    }
    if (hasRepeats(sorted, count, text)) {
        static_assert(sizeof(KeyEntry<Index>) >= 3 * sizeof(Index), "scratch holds 3 indices per key");
        placeRepeatedKeys(sorted, count, reinterpret_cast<Index *>(sorted == entries ? scratch : entries),
                          text);
    }
    return sorted;
}

template void orderFewKeys<uint32_t>(KeyEntry<uint32_t> *, size_t, const KeyText &);
template KeyEntry<uint32_t> *orderKeys<uint32_t>(KeyEntry<uint32_t> *, KeyEntry<uint32_t> *, size_t,
                                                 const KeyText &, SortMethod);
#if SIZE_MAX > UINT32_MAX
template void orderFewKeys<size_t>(KeyEntry<size_t> *, size_t, const KeyText &);
template KeyEntry<size_t> *orderKeys<size_t>(KeyEntry<size_t> *, KeyEntry<size_t> *, size_t,
                                             const KeyText &, SortMethod);
#endif

}  // namespace params
}  // namespace ruxo
