package com.ruxo.sales.server;

import java.lang.invoke.MethodHandles;
import java.lang.invoke.VarHandle;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.security.MessageDigest;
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
 * #parse} checks the form in one pass and sorts the pairs on the way; {@link #digestCanonical}
 * digests the canonical string without making it.
 *
 * <p>The sort works on one long per pair: the key's next bytes after the prefix that every key
 * shares, big-endian, in the high bits, and the pair's index in the low bits, so that a sort of
 * plain longs orders the pairs by those bytes. Only pairs whose bytes tie are compared in full.
 */
final class StrictForm {
    private static final byte[] SIGN = {'S', 'I', 'G', 'N'};
    private static final VarHandle BIG_ENDIAN_LONG =
            MethodHandles.byteArrayViewVarHandle(long[].class, ByteOrder.BIG_ENDIAN);
    private static final VarHandle LITTLE_ENDIAN_LONG =
            MethodHandles.byteArrayViewVarHandle(long[].class, ByteOrder.LITTLE_ENDIAN);
    private static final long AMPERSANDS = 0x2626262626262626L;
    private static final long EQUALS_SIGNS = 0x3d3d3d3d3d3d3d3dL;
    private static final long PERCENT_SIGNS = 0x2525252525252525L;
    private static final long PLUS_SIGNS = 0x2b2b2b2b2b2b2b2bL;
    private static final long HIGH_BITS_OF_ESCAPES = 0x4040404040404040L;
    private static final int ESCAPED = 1;
    private static final int HIGH = 2;
    // Up to this many pairs, and in runs of keys whose packed bytes tie, the sort is by insertion;
    // from RADIX_FROM pairs on, a radix sort of the packed bytes, which needs scratch of its own;
    // between them, the platform's sort of longs.
    private static final int INSERTION_RUN = 24;
    private static final int RADIX_FROM = 512;
    // From this length on, a first pass checks normal form and counts the pairs, so that a string
    // that fails costs no memory for its spans.
    private static final int COUNT_FIRST_FROM = 1 << 20;
    // Up to this many pairs, index bits leave room for 7 key bytes, the prefix every key shares
    // is not skipped, and each key is packed as the parse meets it.
    private static final int PACKED_WHILE_PARSING = 256;

    /** What {@link #parse} returns for a string that is not in normal form. */
    static final int NOT_NORMAL_FORM = -1;
    /** What {@link #parse} returns for a string in normal form that is not in strict form. */
    static final int NOT_STRICT_FORM = -2;

    private StrictForm() {}

    /**
     * Where a parse puts its results: for pair i in request order, its segment starts at start[i]
     * and its "=" stands at equals[i]; the segment ends one byte before start[i + 1], or at the
     * string's end. sorted[k] holds the index of the k-th pair in key order in its low indexBits
     * bits. The arrays may be longer than the count of pairs.
     */
    static final class Spans {
        int[] start;
        int[] equals;
        long[] sorted;
        int indexBits;

        Spans() {
            this(new int[16], new int[16], new long[16]);
        }

        /** Spans that start from these arrays (equally long start and equals). */
        Spans(int[] start, int[] equals, long[] sorted) {
            this.start = start;
            this.equals = equals;
            this.sorted = sorted;
        }

        int index(int k) {
            return (int) (sorted[k] & ((1L << indexBits) - 1));
        }

        int segmentEnd(int i, int count, int length) {
            return i + 1 < count ? start[i + 1] - 1 : length;
        }
    }

    /**
     * Parses text[0, length) into spans when it is in strict form and returns the count of pairs;
     * returns {@link #NOT_NORMAL_FORM} when it is not in normal form, else {@link
     * #NOT_STRICT_FORM} when it is not in strict form. Arrays too short for the pairs are replaced
     * in spans.
     */
    static int parse(byte[] text, int length, Spans spans) {
        if (length == 0) return 0;
        int[] start = spans.start, equals = spans.equals;
        long[] sorted = spans.sorted;
        if (length >= COUNT_FIRST_FROM) {
            // A large string: refuse it by one quick pass if it is not in normal form, and size
            // the spans exactly if it is.
            final int segments = normalFormSegments(text, length);
            if (segments < 0) return NOT_NORMAL_FORM;
            if (start.length < segments) {
                start = new int[segments];
                equals = new int[segments];
            }
        }
        int count = 0;
        boolean escaped = false; // a key holds "%" or "+"
        boolean high = false; // a key holds a byte above 0x7F
        boolean sign = false; // a key is SIGN: the string is not strict, but may not be normal either
        for (int i = 0; ; ++i) {
            final int segmentStart = i;
            i = nextSeparator(text, i, length);
            if (i == length || text[i] == '&' || i == segmentStart) {
                return NOT_NORMAL_FORM; // no "=", or no key
            }
            final int equalsAt = i;
            final int flags = keyFlags(text, segmentStart, equalsAt);
            escaped |= (flags & ESCAPED) != 0;
            high |= (flags & HIGH) != 0;
            if (equalsAt - segmentStart == 4 && text[segmentStart] == 'S' && text[segmentStart + 1] == 'I'
                    && text[segmentStart + 2] == 'G' && text[segmentStart + 3] == 'N') {
                sign = true; // the signature's own key
            }
            i = nextSeparator(text, i + 1, length);
            if (i < length && text[i] == '=') return NOT_NORMAL_FORM; // a second "="
            if (count == start.length) {
                start = Arrays.copyOf(start, count * 2);
                equals = Arrays.copyOf(equals, count * 2);
            }
            start[count] = segmentStart;
            equals[count] = equalsAt;
            if (count < PACKED_WHILE_PARSING) {
                // Up to 256 pairs, the sort packs the key's first 7 bytes: do it while they are
                // at hand.
                if (count == sorted.length) sorted = Arrays.copyOf(sorted, count * 2);
                sorted[count] = packed(text, segmentStart, Math.min(7, equalsAt - segmentStart), count);
            }
            ++count;
            if (i == length) break;
        }
        spans.start = start;
        spans.equals = equals;
        spans.sorted = sorted;
        if (sign || ((escaped || high) && !keysDecode(text, spans, count, escaped))) return NOT_STRICT_FORM;
        return sortByKey(text, spans, count) ? count : NOT_STRICT_FORM;
    }

    // The first "&" or "=" of text[from, length), or length. Eight bytes at a time while there
    // are eight: a byte equal to the separator makes the word XOR its pattern hold a zero byte,
    // and the lowest zero byte is found exactly by the borrow trick.
    private static int nextSeparator(byte[] text, int from, int length) {
        int i = from;
        for (; i + Long.BYTES <= length; i += Long.BYTES) {
            final long word = (long) LITTLE_ENDIAN_LONG.get(text, i);
            final long found = zeroBytes(word ^ AMPERSANDS) | zeroBytes(word ^ EQUALS_SIGNS);
            if (found != 0) return i + (Long.numberOfTrailingZeros(found) >>> 3);
        }
        for (; i < length; ++i) {
            if (text[i] == '&' || text[i] == '=') return i;
        }
        return length;
    }

    // ESCAPED when text[from, to) holds "%" or "+", and HIGH when it holds a byte above 0x7F.
    private static int keyFlags(byte[] text, int from, int to) {
        long found = 0; // per byte, as specialBytes marks it
        int i = from;
        for (; i + Long.BYTES <= to; i += Long.BYTES) found |= specialBytes((long) LITTLE_ENDIAN_LONG.get(text, i));
        if (i < to && i + Long.BYTES <= text.length) {
            // The last few bytes from a whole word, the bytes past `to` masked off. A byte that is
            // not special is only ever marked above a special one, so the mask keeps the answer.
            found |= specialBytes((long) LITTLE_ENDIAN_LONG.get(text, i)) & ((1L << (8 * (to - i))) - 1);
        } else {
            for (; i < to; ++i) found |= specialBytes(text[i] & 0xFFL);
        }
        int flags = 0;
        if ((found & ~HIGH_BITS_OF_ESCAPES) != 0) flags |= HIGH;
        if ((found & HIGH_BITS_OF_ESCAPES) != 0) flags |= ESCAPED;
        return flags;
    }

    // Per byte of `word`: 0x80 where it is above 0x7F, 0x40 where it is "%" or "+".
    private static long specialBytes(long word) {
        final long escapes = zeroBytes(word ^ PERCENT_SIGNS) | zeroBytes(word ^ PLUS_SIGNS);
        return (word & 0x8080808080808080L) | (escapes >>> 1);
    }

    // The high bit of each zero byte of v, exact up to and including the lowest zero byte.
    private static long zeroBytes(long v) {
        return (v - 0x0101010101010101L) & ~v & 0x8080808080808080L;
    }

    // The count of segments when text[0, length) is in normal form, else -1.
    private static int normalFormSegments(byte[] text, int length) {
        int segments = 0;
        int segmentStart = 0;
        int equalsAt = -1;
        for (int i = nextSeparator(text, 0, length); ; i = nextSeparator(text, i + 1, length)) {
            if (i == length || text[i] == '&') {
                if (equalsAt <= segmentStart) return -1; // no "=", or no key
                ++segments;
                if (i == length) return segments;
                segmentStart = i + 1;
                equalsAt = -1;
            } else {
                if (equalsAt >= segmentStart) return -1; // a second "="
                equalsAt = i;
            }
        }
    }

    /**
     * Feeds the canonical string of a parsed string to md5: its segments in key order, gathered in
     * chunk (any length; a segment longer than it goes straight from text), or the string itself
     * when its segments are in key order already.
     */
    static void digestCanonical(byte[] text, int length, Spans spans, int count, MessageDigest md5,
            byte[] chunk) {
        boolean inOrder = true;
        for (int k = 0; k < count && inOrder; ++k) inOrder = spans.index(k) == k;
        if (inOrder) {
            md5.update(text, 0, length);
            return;
        }
        int at = 0;
        for (int k = 0; k < count; ++k) {
            final int i = spans.index(k);
            final int from = spans.start[i];
            final int n = spans.segmentEnd(i, count, length) - from;
            if (at + 1 + n > chunk.length) {
                md5.update(chunk, 0, at);
                at = 0;
            }
            if (k != 0) chunk[at++] = '&';
            if (n > chunk.length - at) {
                md5.update(chunk, 0, at);
                md5.update(text, from, n);
                at = 0;
            } else {
                System.arraycopy(text, from, chunk, at, n);
                at += n;
            }
        }
        md5.update(chunk, 0, at);
    }

    // Whether every key decodes to well-formed UTF-8, and the decoded keys are distinct and none
    // of them is SIGN. Raw keys are compared by the sort.
    private static boolean keysDecode(byte[] text, Spans spans, int count, boolean escaped) {
        final Set<ByteBuffer> decodedKeys = escaped ? new HashSet<>(count * 2) : null;
        for (int i = 0; i < count; ++i) {
            final int from = spans.start[i], to = spans.equals[i];
            if (!(escaped && FormDecoding.isEncoded(text, from, to))) {
                // Decoded, the key is its own bytes (a raw SIGN was refused by the parse).
                if (!Utf8.isWellFormed(text, from, to)) return false;
                if (decodedKeys != null && !decodedKeys.add(ByteBuffer.wrap(text, from, to - from))) {
                    return false;
                }
                continue;
            }
            final byte[] key = FormDecoding.decodeStrictly(text, from, to);
            if (key == null || !Utf8.isWellFormed(key, 0, key.length) || Arrays.equals(key, SIGN)) {
                return false;
            }
            if (!decodedKeys.add(ByteBuffer.wrap(key))) return false;
        }
        return true;
    }

    // Sorts the pairs by key into spans.sorted; false when two raw keys are equal.
    private static boolean sortByKey(byte[] text, Spans spans, int count) {
        final int[] start = spans.start, equals = spans.equals;
        final int indexBits = Math.max(1, 32 - Integer.numberOfLeadingZeros(count - 1));
        final int keyBytes = (64 - indexBits) / 8;
        // The prefix that every key shares adds nothing to the order. Up to 256 pairs seven bytes
        // of each key are packed, which tell most keys apart without it.
        int shared = count <= PACKED_WHILE_PARSING ? 0 : equals[0] - start[0];
        for (int i = 1; i < count && shared > 0; ++i) {
            shared = commonPrefix(text, start[0], start[i], Math.min(shared, equals[i] - start[i]));
        }
        long[] sorted = spans.sorted;
        if (count > PACKED_WHILE_PARSING) {
            if (sorted.length < count) sorted = new long[count];
            for (int i = 0; i < count; ++i) {
                final int from = start[i] + shared;
                sorted[i] = packed(text, from, Math.min(keyBytes, equals[i] - from), i);
            }
        }
        if (count <= INSERTION_RUN) {
            for (int i = 1; i < count; ++i) {
                final long held = sorted[i];
                int j = i;
                for (; j > 0 && sorted[j - 1] > held; --j) sorted[j] = sorted[j - 1];
                sorted[j] = held;
            }
        } else if (count < RADIX_FROM) {
            Arrays.sort(sorted, 0, count);
        } else {
            radixSort(sorted, count, keyBytes);
        }
        // The sign bits back, and whether any two neighbours' packed bytes tie.
        final long bytesMask = ~((1L << indexBits) - 1);
        boolean tied = false;
        for (int k = 0; k < count; ++k) {
            final long value = sorted[k] ^ Long.MIN_VALUE;
            if (k > 0 && ((value ^ sorted[k - 1]) & bytesMask) == 0) tied = true;
            sorted[k] = value;
        }
        spans.sorted = sorted;
        spans.indexBits = indexBits;
        if (!tied) return true;
        // Runs whose packed bytes tie are ordered by the whole key.
        for (int k = 0; k + 1 < count; ) {
            int end = k + 1;
            while (end < count && ((sorted[end] ^ sorted[k]) & bytesMask) == 0) ++end;
            if (end - k > 1 && !sortRun(text, spans, k, end)) return false;
            k = end;
        }
        return true;
    }

    // The first n bytes of text[from ...], big-endian in the top bits, zeros below them, and the
    // index in the low bits; with its sign bit flipped, so that a signed sort orders the bytes as
    // unsigned. A shorter key is thus padded with zero bytes.
    private static long packed(byte[] text, int from, int n, int index) {
        long bytes;
        if (from + Long.BYTES <= text.length) {
            bytes = n == 0 ? 0 : (long) BIG_ENDIAN_LONG.get(text, from) & (-1L << (64 - 8 * n));
        } else {
            bytes = 0;
            for (int k = 0; k < n; ++k) bytes |= (text[from + k] & 0xFFL) << (56 - 8 * k);
        }
        return (bytes | index) ^ Long.MIN_VALUE;
    }

    // How many bytes text[a ...] and text[b, b + n) have in common at their start (a's bytes are
    // in the array), compared eight at a time.
    private static int commonPrefix(byte[] text, int a, int b, int n) {
        if (n <= Long.BYTES && a + Long.BYTES <= text.length && b + Long.BYTES <= text.length) {
            final long difference = ((long) BIG_ENDIAN_LONG.get(text, a) ^ (long) BIG_ENDIAN_LONG.get(text, b))
                    & (n == 0 ? 0 : -1L << (64 - 8 * n));
            return difference == 0 ? n : Long.numberOfLeadingZeros(difference) >>> 3;
        }
        int same = 0;
        while (same + Long.BYTES <= n && b + same + Long.BYTES <= text.length
                && a + same + Long.BYTES <= text.length) {
            final long difference = (long) BIG_ENDIAN_LONG.get(text, a + same)
                    ^ (long) BIG_ENDIAN_LONG.get(text, b + same);
            if (difference != 0) return same + (Long.numberOfLeadingZeros(difference) >>> 3);
            same += Long.BYTES;
        }
        while (same < n && text[a + same] == text[b + same]) ++same;
        return same;
    }

    // Sorts values[0, count), packed with their sign bits flipped, into the order a signed sort
    // gives them: by their top `keyBytes` bytes as unsigned (the top byte's high bit flipped
    // back), least significant byte first. Each pass is stable, so values with equal bytes keep
    // the order of their low bits (the pair index, increasing). A byte that every value shares is
    // skipped.
    private static void radixSort(long[] values, int count, int keyBytes) {
        long[] from = values, to = new long[count];
        final int[] counts = new int[256];
        for (int b = 0; b < keyBytes; ++b) {
            final int shift = 64 - 8 * keyBytes + 8 * b;
            final int flip = shift == 56 ? 0x80 : 0;
            Arrays.fill(counts, 0);
            for (int k = 0; k < count; ++k) ++counts[digit(from[k], shift, flip)];
            if (counts[digit(from[0], shift, flip)] == count) continue;
            for (int d = 0, sum = 0; d < 256; ++d) {
                final int n = counts[d];
                counts[d] = sum;
                sum += n;
            }
            for (int k = 0; k < count; ++k) to[counts[digit(from[k], shift, flip)]++] = from[k];
            final long[] swap = from;
            from = to;
            to = swap;
        }
        if (from != values) System.arraycopy(from, 0, values, 0, count);
    }

    private static int digit(long value, int shift, int flip) {
        return ((int) (value >>> shift) & 0xFF) ^ flip;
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
