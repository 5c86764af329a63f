package com.ruxo.sales.server;

/**
 * Well-formed UTF-8 as Unicode defines it (no overlong forms, no surrogates, nothing above
 * U+10FFFF), and its decoding with U+FFFD for each maximal ill-formed subsequence: the longest
 * start of a well-formed sequence, or else one byte. That is the replacement the WHATWG Encoding
 * standard prescribes, so every conforming decoder gives the same text.
 */
final class Utf8 {
    private Utf8() {}

    /**
     * The length of the well-formed sequence at b[at] (at < end) when positive; otherwise minus the
     * length of the maximal ill-formed subsequence there, which is replaced by one U+FFFD.
     */
    static int sequenceAt(byte[] b, int at, int end) {
        final int lead = b[at] & 0xFF;
        if (lead < 0x80) return 1;
        final int length;
        int low = 0x80, high = 0xBF; // the range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0; // no overlong form
            if (lead == 0xED) high = 0x9F; // no surrogate
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90; // no overlong form
            if (lead == 0xF4) high = 0x8F; // nothing above U+10FFFF
        } else {
            return -1; // a continuation byte, C0, C1 or F5-FF
        }
        for (int k = 1; k < length; ++k) {
            if (at + k >= end) return -k;
            final int c = b[at + k] & 0xFF;
            if (c < low || c > high) return -k;
            low = 0x80;
            high = 0xBF;
        }
        return length;
    }

    /** True when b[from, to) is well-formed UTF-8. */
    static boolean isWellFormed(byte[] b, int from, int to) {
        for (int at = from; at < to; ) {
            final int n = sequenceAt(b, at, to);
            if (n < 0) return false;
            at += n;
        }
        return true;
    }

    /** b decoded, each maximal ill-formed subsequence replaced by U+FFFD. */
    static String decode(byte[] b) {
        final StringBuilder out = new StringBuilder(b.length);
        for (int at = 0; at < b.length; ) {
            final int n = sequenceAt(b, at, b.length);
            if (n < 0) {
                out.append('\uFFFD');
                at -= n;
                continue;
            }
            int c = b[at] & 0xFF;
            if (n > 1) c &= 0x7F >> n;
            for (int k = 1; k < n; ++k) c = c << 6 | (b[at + k] & 0x3F);
            out.appendCodePoint(c);
            at += n;
        }
        return out.toString();
    }
}
