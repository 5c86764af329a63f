package com.ruxo.sales.server;

import java.nio.ByteBuffer;
import java.util.Arrays;
import java.util.HashSet;
import java.util.Set;

/**
 * The strict form of a parameter string: the shape in which no other string with the same
 * signature is read differently by a parser that splits at "&amp;" and the first "=", decodes
 * keys and values by form rules and reads them as UTF-8, whether it takes a key's first value,
 * its last, or all of them.
 *
 * <p>A string is in strict form when it is the empty string, or when:
 *
 * <ol>
 *   <li>it is in normal form: "&amp;"-separated segments, each non-empty, each holding exactly one
 *       "=" with a non-empty key before it (so the tokenizer drops nothing, and the canonical
 *       string holds exactly the request's pairs);
 *   <li>every key decodes: each "%" in it starts a well-formed escape ("%" and two hex digits),
 *       and the decoded bytes ("+" read as a space) are well-formed UTF-8;
 *   <li>no two keys decode to the same bytes, so no key repeats in any spelling (the order of a
 *       repeated key's pairs is not part of what is signed);
 *   <li>no key decodes to "SIGN", the name of the signature's own pair.
 * </ol>
 *
 * Values are not restricted: their bytes are signed exactly, whatever they spell.
 *
 * <p>Keys are then distinct, so the exchange procedure leaves the pairs in plain key order, and
 * the canonical string is the same segments sorted by key: as long as the string itself. {@link
 * #parse} checks the form in one pass and sorts the pairs on the way; {@link #join} writes the
 * canonical string.
 *
 * <p>The sort works on one long per pair: the key's next bytes after the prefix that every key
 * shares, big-endian, in the high bits, and the pair's index in the low bits, so that a sort of
 * plain longs orders the pairs by those bytes. Only pairs whose bytes tie are compared in full.
 */
final class StrictForm {
    private static final byte[] SIGN = {'S', 'I', 'G', 'N'};
    // Up to this many pairs, and in runs of keys whose packed bytes tie, the sort is by insertion;
    // from RADIX_FROM pairs on, a radix sort of the packed bytes, which needs scratch of its own;
    // between them, the platform's sort of longs.
    private static final int INSERTION_RUN = 24;
    private static final int RADIX_FROM = 512;
    // From this length on, a first pass checks normal form and counts the pairs.
    private static final int COUNT_FIRST_FROM = 1 << 16;

    private StrictForm() {}

    /**
     * Where a parse puts its results: for pair i in request order, its segment starts at start[i]
     * and its "=" stands at equals[i]; the segment ends one byte before start[i + 1], or at the
     * string's end. sorted[k] holds the index of the k-th pair in key order in its low indexBits
     * bits. The arrays may be longer than the count of pairs.
     */
    static final class Spans {
        int[] start = new int[16];
        int[] equals = new int[16];
        long[] sorted = new long[16];
        int indexBits;

        int index(int k) {
            return (int) (sorted[k] & ((1L << indexBits) - 1));
        }

        int segmentEnd(int i, int count, int length) {
            return i + 1 < count ? start[i + 1] - 1 : length;
        }
    }

    /**
     * Parses text[0, length) into spans when it is in strict form and returns the count of pairs;
     * returns -1 when it is not. Arrays too short for the pairs are replaced in spans.
     */
    static int parse(byte[] text, int length, Spans spans) {
        if (length == 0) return 0;
        int[] start = spans.start, equals = spans.equals;
        if (length >= COUNT_FIRST_FROM) {
            // A large string: refuse it by one quick pass if it is not in normal form, and size
            // the spans exactly if it is.
            final int segments = normalFormSegments(text, length);
            if (segments < 0) return -1;
            if (start.length < segments) {
                start = new int[segments];
                equals = new int[segments];
            }
        }
        int count = 0;
        boolean escaped = false; // a key holds "%" or "+"
        boolean high = false; // a key holds a byte above 0x7F
        for (int i = 0; ; ++i) {
            final int segmentStart = i;
            for (; i < length; ++i) {
                final byte b = text[i];
                if (b == '=' || b == '&') break;
                if (b == '%' || b == '+') escaped = true;
                if (b < 0) high = true;
            }
            if (i == length || text[i] == '&' || i == segmentStart) return -1; // no "=", or no key
            final int equalsAt = i;
            if (equalsAt - segmentStart == SIGN.length
                    && Arrays.equals(text, segmentStart, equalsAt, SIGN, 0, SIGN.length)) {
                return -1;
            }
            for (++i; i < length; ++i) {
                final byte b = text[i];
                if (b == '&') break;
                if (b == '=') return -1; // a second "="
            }
            if (count == start.length) {
                start = Arrays.copyOf(start, count * 2);
                equals = Arrays.copyOf(equals, count * 2);
            }
            start[count] = segmentStart;
            equals[count] = equalsAt;
            ++count;
            if (i == length) break;
        }
        spans.start = start;
        spans.equals = equals;
        if ((escaped || high) && !keysDecode(text, spans, count, escaped)) return -1;
        return sortByKey(text, spans, count) ? count : -1;
    }

    // The count of segments when text[0, length) is in normal form, else -1.
    private static int normalFormSegments(byte[] text, int length) {
        int segments = 0;
        int segmentStart = 0;
        int equalsAt = -1;
        for (int i = 0; i < length; ++i) {
            final byte b = text[i];
            if (b == '&') {
                if (equalsAt <= segmentStart) return -1; // no "=", or no key
                ++segments;
                segmentStart = i + 1;
                equalsAt = -1;
            } else if (b == '=') {
                if (equalsAt >= segmentStart) return -1; // a second "="
                equalsAt = i;
            }
        }
        return equalsAt <= segmentStart ? -1 : segments + 1;
    }

    /**
     * Writes the canonical string of a parsed string into out[0, length): its segments in key
     * order. Returns false, writing nothing, when they are in key order already, so that the
     * string is its own canonical string.
     */
    static boolean join(byte[] text, int length, Spans spans, int count, byte[] out) {
        boolean inOrder = true;
        for (int k = 0; k < count && inOrder; ++k) inOrder = spans.index(k) == k;
        if (inOrder) return false;
        int at = 0;
        for (int k = 0; k < count; ++k) {
            final int i = spans.index(k);
            if (k != 0) out[at++] = '&';
            final int from = spans.start[i];
            final int n = spans.segmentEnd(i, count, length) - from;
            System.arraycopy(text, from, out, at, n);
            at += n;
        }
        return true;
    }

    // Whether every key decodes to well-formed UTF-8, and the decoded keys are distinct and none
    // of them is SIGN. Raw keys are compared by the sort.
    private static boolean keysDecode(byte[] text, Spans spans, int count, boolean escaped) {
        final Set<ByteBuffer> decodedKeys = escaped ? new HashSet<>(count * 2) : null;
        for (int i = 0; i < count; ++i) {
            final int from = spans.start[i], to = spans.equals[i];
            final boolean encoded = escaped && FormDecoding.isEncoded(text, from, to);
            final byte[] key = encoded ? FormDecoding.decodeStrictly(text, from, to)
                    : Arrays.copyOfRange(text, from, to);
            if (key == null || !Utf8.isWellFormed(key) || Arrays.equals(key, SIGN)) return false;
            if (decodedKeys != null && !decodedKeys.add(ByteBuffer.wrap(key))) return false;
        }
        return true;
    }

    // Sorts the pairs by key into spans.sorted; false when two raw keys are equal.
    private static boolean sortByKey(byte[] text, Spans spans, int count) {
        final int[] start = spans.start, equals = spans.equals;
        // The prefix that every key shares adds nothing to the order.
        int shared = equals[0] - start[0];
        for (int i = 1; i < count && shared > 0; ++i) {
            final int n = Math.min(shared, equals[i] - start[i]);
            final int differ = Arrays.mismatch(text, start[0], start[0] + n, text, start[i], start[i] + n);
            shared = differ < 0 ? n : differ;
        }
        final int indexBits = Math.max(1, 32 - Integer.numberOfLeadingZeros(count - 1));
        final int keyBytes = (64 - indexBits) / 8;
        long[] sorted = spans.sorted.length >= count ? spans.sorted : new long[Math.max(count, 2 * spans.sorted.length)];
        for (int i = 0; i < count; ++i) {
            final int from = start[i] + shared;
            final int n = Math.min(keyBytes, equals[i] - from);
            long bytes = 0;
            for (int k = 0; k < n; ++k) bytes = bytes << 8 | (text[from + k] & 0xFF);
            bytes <<= 8 * (keyBytes - n); // a shorter key is padded with zero bytes
            // The sign bit flipped, so that a signed sort orders the bytes as unsigned.
            sorted[i] = (bytes << (64 - 8 * keyBytes) | i) ^ Long.MIN_VALUE;
        }
        if (count <= INSERTION_RUN) {
            for (int i = 1; i < count; ++i) {
                final long held = sorted[i];
                int j = i;
                for (; j > 0 && sorted[j - 1] > held; --j) sorted[j] = sorted[j - 1];
                sorted[j] = held;
            }
            for (int k = 0; k < count; ++k) sorted[k] ^= Long.MIN_VALUE;
        } else if (count < RADIX_FROM) {
            Arrays.sort(sorted, 0, count);
            for (int k = 0; k < count; ++k) sorted[k] ^= Long.MIN_VALUE;
        } else {
            for (int k = 0; k < count; ++k) sorted[k] ^= Long.MIN_VALUE;
            radixSort(sorted, count, keyBytes);
        }
        final long indexMask = (1L << indexBits) - 1;
        spans.sorted = sorted;
        spans.indexBits = indexBits;
        // Runs whose packed bytes tie are ordered by the whole key.
        for (int k = 0; k + 1 < count; ) {
            int end = k + 1;
            while (end < count && (sorted[end] & ~indexMask) == (sorted[k] & ~indexMask)) ++end;
            if (end - k > 1 && !sortRun(text, spans, k, end)) return false;
            k = end;
        }
        return true;
    }

    // Sorts values[0, count) by their top `keyBytes` bytes, unsigned, least significant byte first;
    // each pass is stable, so values with equal bytes keep the order of their low bits (the pair
    // index, increasing). A byte that every value shares is skipped.
    private static void radixSort(long[] values, int count, int keyBytes) {
        long[] from = values, to = new long[count];
        final int[] counts = new int[256];
        for (int b = 0; b < keyBytes; ++b) {
            final int shift = 64 - 8 * keyBytes + 8 * b;
            Arrays.fill(counts, 0);
            for (int k = 0; k < count; ++k) ++counts[(int) (from[k] >>> shift) & 0xFF];
            if (counts[(int) (from[0] >>> shift) & 0xFF] == count) continue;
            for (int d = 0, sum = 0; d < 256; ++d) {
                final int n = counts[d];
                counts[d] = sum;
                sum += n;
            }
            for (int k = 0; k < count; ++k) to[counts[(int) (from[k] >>> shift) & 0xFF]++] = from[k];
            final long[] swap = from;
            from = to;
            to = swap;
        }
        if (from != values) System.arraycopy(from, 0, values, 0, count);
    }

    // Sorts sorted[from, to) by the whole key, their packed bytes being equal; false when two keys
    // are equal.
    private static boolean sortRun(byte[] text, Spans spans, int from, int to) {
        final int n = to - from;
        final int[] run = new int[n];
        for (int k = 0; k < n; ++k) run[k] = spans.index(from + k);
        final int[] start = spans.start, equals = spans.equals;
        final java.util.function.IntBinaryOperator compare = (a, b) ->
                Arrays.compareUnsigned(text, start[a], equals[a], text, start[b], equals[b]);
        if (n <= INSERTION_RUN) {
            for (int i = 1; i < n; ++i) {
                final int held = run[i];
                int j = i;
                for (; j > 0 && compare.applyAsInt(run[j - 1], held) > 0; --j) run[j] = run[j - 1];
                run[j] = held;
            }
        } else {
            final Integer[] boxed = new Integer[n];
            for (int k = 0; k < n; ++k) boxed[k] = run[k];
            Arrays.sort(boxed, (a, b) -> compare.applyAsInt(a, b));
            for (int k = 0; k < n; ++k) run[k] = boxed[k];
        }
        final long packed = spans.sorted[from] & ~((1L << spans.indexBits) - 1);
        for (int k = 0; k < n; ++k) {
            if (k > 0 && compare.applyAsInt(run[k - 1], run[k]) == 0) return false;
            spans.sorted[from + k] = packed | run[k];
        }
        return true;
    }
}
