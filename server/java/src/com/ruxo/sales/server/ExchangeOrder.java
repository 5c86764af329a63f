package com.ruxo.sales.server;

import java.util.Arrays;

/**
 * The order in which the library's exchange procedure leaves a request's pairs, computed in
 * O(n log n) for every shape of request.
 *
 * <p>The procedure is: for i = 0 .. n-2, for j = i+1 .. n-1, swap pairs i and j when key i is
 * greater than key j (keys compared as unsigned bytes, a key before every longer key that begins
 * with it). It is not a stable sort: pairs with equal keys can change their relative order
 * through swaps with other pairs.
 *
 * <p>Distinct keys end in key order. For a key that occurs m &gt;= 2 times, at positions p1 &lt;
 * ... &lt; pm of the request, the procedure leaves its pairs in the order of this queue: start
 * empty; for i = 1 .. m, append the pair at pi, then rotate the queue (front to back) ci mod
 * (queue length) times, where ci is the number of pairs with a strictly smaller key strictly
 * between pi and p(i+1) (for i = m: between pm and the end). The counts for all keys come from
 * one Fenwick tree over positions, taking keys in increasing order: a key's gaps are counted, then
 * its positions are marked.
 *
 * <p>Rotating the queue step by step costs up to the queue's length per step, which on keys
 * repeated in rounds of descending key order adds up to n^1.5. Instead the queue is kept as a
 * list L read cyclically from a head index h: appending x inserts x at index h, and the rotation
 * that follows sets h = (h + 1 + ci) mod size. Every insertion index is then known in advance, so
 * the list is built offline: taking the insertions in reverse, the element inserted at index k
 * goes to the k-th free slot, found in O(log m) with a second Fenwick tree over the m slots.
 */
final class ExchangeOrder {
    private static final int INSERTION_RUN = 16;

    private ExchangeOrder() {}

    /** The pairs' indices in the exchange procedure's final order. */
    static int[] of(Pairs pairs) {
        return new ExchangeOrder.Run(pairs).order();
    }

    private static final class Run {
        private final byte[] text;
        private final int[] keyStart;
        private final int[] keyEnd;
        private final int count;

        Run(Pairs pairs) {
            this.text = pairs.text;
            this.keyStart = pairs.keyStart;
            this.keyEnd = pairs.keyEnd;
            this.count = pairs.count;
        }

        private int compare(int a, int b) {
            return Arrays.compareUnsigned(
                    text, keyStart[a], keyEnd[a], text, keyStart[b], keyEnd[b]);
        }

        int[] order() {
            int[] order = new int[count];
            for (int i = 0; i < count; ++i) order[i] = i;
            if (count < 2) return order;
            order = sortByKey(order);
            boolean repeats = false;
            for (int k = 1; k < count && !repeats; ++k) {
                repeats = compare(order[k - 1], order[k]) == 0;
            }
            if (repeats) fixRepeatedKeys(order);
            return order;
        }

        // A stable merge sort of the indices by key: equal keys keep increasing positions.
        private int[] sortByKey(int[] from) {
            for (int start = 0; start < count; start += INSERTION_RUN) {
                final int end = Math.min(start + INSERTION_RUN, count);
                for (int i = start + 1; i < end; ++i) {
                    final int held = from[i];
                    int j = i;
                    for (; j > start && compare(held, from[j - 1]) < 0; --j) from[j] = from[j - 1];
                    from[j] = held;
                }
            }
            int[] to = new int[count];
            for (int width = INSERTION_RUN; width < count; width *= 2) {
                for (int left = 0; left < count; left += 2 * width) {
                    final int mid = Math.min(left + width, count);
                    final int right = Math.min(mid + width, count);
                    if (mid == right || compare(from[mid], from[mid - 1]) >= 0) {
                        System.arraycopy(from, left, to, left, right - left);
                        continue;
                    }
                    int i = left, j = mid, k = left;
                    while (i < mid && j < right) {
                        // Taking from the left run on ties keeps the sort stable.
                        to[k++] = compare(from[j], from[i]) < 0 ? from[j++] : from[i++];
                    }
                    while (i < mid) to[k++] = from[i++];
                    while (j < right) to[k++] = from[j++];
                }
                int[] swap = from;
                from = to;
                to = swap;
            }
            return from;
        }

        // Keys in increasing order; each run of equal keys holds that key's positions in
        // increasing order and gets the order of its queue.
        private void fixRepeatedKeys(int[] order) {
            final int[] smaller = new int[count + 1]; // Fenwick tree over positions
            final int[] insertAt = new int[count];
            final int[] list = new int[count];
            final int[] free = new int[count + 1]; // Fenwick tree over a key's list slots
            for (int start = 0; start < count; ) {
                int end = start + 1;
                while (end < count && compare(order[end], order[start]) == 0) ++end;
                final int m = end - start;
                if (m >= 2) {
                    // The key's own positions are not marked, so the smaller keys strictly between
                    // two of them are marked(next) - marked(this); after the last one they are
                    // all the smaller keys, which are marked already: `start` of them.
                    int head = 0;
                    int before = marked(smaller, order[start]);
                    for (int i = 0; i < m; ++i) {
                        final int upTo = i + 1 < m ? marked(smaller, order[start + i + 1]) : start;
                        final int gap = upTo - before;
                        before = upTo;
                        insertAt[i] = head;
                        head = (int) ((head + 1L + gap) % (i + 1));
                    }
                    for (int i = 0; i < m; ++i) mark(smaller, order[start + i]);
                    // All m slots free: a Fenwick tree of ones.
                    for (int s = 1; s <= m; ++s) free[s] = s & -s;
                    for (int i = m - 1; i >= 0; --i) {
                        final int slot = kthFree(free, m, insertAt[i]);
                        list[slot] = order[start + i];
                        for (int s = slot + 1; s <= m; s += s & -s) --free[s];
                    }
                    for (int k = 0; k < m; ++k) {
                        int at = head + k;
                        if (at >= m) at -= m;
                        order[start + k] = list[at];
                    }
                } else {
                    mark(smaller, order[start]);
                }
                start = end;
            }
        }

        private void mark(int[] tree, int position) {
            for (int i = position + 1; i <= count; i += i & -i) ++tree[i];
        }

        // Marked positions in [0, end).
        private static int marked(int[] tree, int end) {
            int n = 0;
            for (int i = end; i != 0; i -= i & -i) n += tree[i];
            return n;
        }

        // The slot (0-based) that holds the k-th (0-based) free slot of tree[1 .. m].
        private static int kthFree(int[] tree, int m, int k) {
            int pos = 0;
            for (int step = Integer.highestOneBit(m); step != 0; step >>= 1) {
                final int next = pos + step;
                if (next <= m && tree[next] <= k) {
                    pos = next;
                    k -= tree[next];
                }
            }
            return pos;
        }
    }
}
