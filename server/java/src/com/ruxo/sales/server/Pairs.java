package com.ruxo.sales.server;

import java.util.Arrays;

/**
 * The key/value pairs of a parameter string as spans of its bytes, cut by the same tokenizer as
 * the library's signing path, in one pass:
 *
 * <ul>
 *   <li>segments are the non-empty stretches between "&amp;" bytes, except that an "&amp;" that
 *       is the string's last byte and follows another "&amp;" (or is the only byte) is itself the
 *       last segment ("a=1&amp;" has the one segment "a=1", "a=1&amp;&amp;" has "a=1" and
 *       "&amp;");
 *   <li>within a segment the same rule holds for "=": its first token is the key, its second the
 *       value, and the rest of the segment is dropped ("a=b=c" gives "a" and "b"; "=v" gives the
 *       key "v"; "a==" gives "a" and "="). A missing value is empty.
 * </ul>
 *
 * Every byte other than "&amp;" and "=" is ordinary, 0x00 included.
 */
final class Pairs {
    private static final byte PAIR_SEPARATOR = '&';
    private static final byte KEY_VALUE_SEPARATOR = '=';

    final byte[] text;
    int count;
    int[] keyStart = new int[16];
    int[] keyEnd = new int[16];
    int[] valueStart = new int[16];
    int[] valueEnd = new int[16];

    // The token found by nextToken: text[tokenStart, tokenEnd).
    private int tokenStart;
    private int tokenEnd;
    private final int length;

    private Pairs(byte[] text, int length) {
        this.text = text;
        this.length = length;
    }

    /** The pairs of text[0, length), in the order they stand there. */
    static Pairs parse(byte[] text, int length) {
        Pairs pairs = new Pairs(text, length);
        pairs.cut();
        return pairs;
    }

    private boolean inSegment(int i) {
        return i < length && text[i] != PAIR_SEPARATOR;
    }

    // The next token on "=" from i, which lies in the segment: past a run of "=", up to the next
    // separator of either kind; or, when the run reaches the segment's last byte, that last "=".
    private void nextToken(int i) {
        while (text[i] == KEY_VALUE_SEPARATOR && inSegment(i + 1)) ++i;
        tokenStart = i;
        if (text[i] == KEY_VALUE_SEPARATOR) {
            tokenEnd = i + 1;
            return;
        }
        int k = i;
        while (k < length && text[k] != PAIR_SEPARATOR && text[k] != KEY_VALUE_SEPARATOR) ++k;
        tokenEnd = k;
    }

    private void cut() {
        final int n = length;
        if (n == 0) return;
        int p = 0;
        for (;;) {
            while (p < n - 1 && text[p] == PAIR_SEPARATOR) ++p;
            int ks, ke, vs = p, ve = p;
            int end; // where the segment ends: at an "&" or at n
            if (text[p] == PAIR_SEPARATOR) {
                // A run of "&" reaching the last byte: that byte is a segment.
                ks = p;
                ke = p + 1;
                end = n;
            } else {
                nextToken(p);
                ks = tokenStart;
                ke = tokenEnd;
                end = ke;
                if (end < n && text[end] == KEY_VALUE_SEPARATOR) {
                    end += 1;
                    if (inSegment(end)) {
                        nextToken(end);
                        vs = tokenStart;
                        ve = tokenEnd;
                        end = ve;
                        while (inSegment(end)) ++end; // tokens after the value
                    }
                }
            }
            add(ks, ke, vs, ve);
            if (end >= n - 1) break; // the end, or an "&" that is the last byte
            p = end + 1;
        }
    }

    private void add(int ks, int ke, int vs, int ve) {
        if (count == keyStart.length) {
            int grown = count * 2;
            keyStart = Arrays.copyOf(keyStart, grown);
            keyEnd = Arrays.copyOf(keyEnd, grown);
            valueStart = Arrays.copyOf(valueStart, grown);
            valueEnd = Arrays.copyOf(valueEnd, grown);
        }
        keyStart[count] = ks;
        keyEnd[count] = ke;
        valueStart[count] = vs;
        valueEnd[count] = ve;
        ++count;
    }

    /**
     * The pairs in the given order (indices into this object's pairs), each written as key "="
     * value and joined with "&amp;": the canonical string when the order is {@link
     * ExchangeOrder#of}.
     */
    byte[] join(int[] order) {
        long total = count == 0 ? 0 : count - 1;
        for (int i = 0; i < count; ++i) {
            total += (keyEnd[i] - keyStart[i]) + 1L + (valueEnd[i] - valueStart[i]);
        }
        byte[] out = new byte[SignatureVerifier.checkedArrayLength(total)];
        int at = 0;
        for (int k = 0; k < count; ++k) {
            final int i = order[k];
            if (k != 0) out[at++] = PAIR_SEPARATOR;
            final int keyLength = keyEnd[i] - keyStart[i];
            System.arraycopy(text, keyStart[i], out, at, keyLength);
            at += keyLength;
            out[at++] = KEY_VALUE_SEPARATOR;
            final int valueLength = valueEnd[i] - valueStart[i];
            System.arraycopy(text, valueStart[i], out, at, valueLength);
            at += valueLength;
        }
        return out;
    }
}
