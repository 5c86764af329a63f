package com.ruxo.sales.server;

import java.util.Arrays;

/**
 * The decoding that form and query parsers apply to a key or a value: "+" is a space, "%" and two
 * hex digits (either case) are the byte they spell, and every other byte stands for itself. The
 * decoded bytes are then read as UTF-8.
 */
final class FormDecoding {
    private FormDecoding() {}

    /** The value of a hex digit, or -1. */
    private static int hexValue(byte b) {
        if (b >= '0' && b <= '9') return b - '0';
        if (b >= 'a' && b <= 'f') return b - 'a' + 10;
        if (b >= 'A' && b <= 'F') return b - 'A' + 10;
        return -1;
    }

    /** True when text[from, to) holds a "+" or a "%": when its decoding differs from its bytes. */
    static boolean isEncoded(byte[] text, int from, int to) {
        for (int i = from; i < to; ++i) {
            if (text[i] == '+' || text[i] == '%') return true;
        }
        return false;
    }

    /**
     * The decoding of text[from, to) when every "%" in it starts a well-formed escape; null when one
     * does not ("%", "%4", "%zz").
     */
    static byte[] decodeStrictly(byte[] text, int from, int to) {
        return decode(text, from, to, true);
    }

    /**
     * The decoding of text[from, to), where a "%" that does not start a well-formed escape stands
     * for itself, as lenient parsers read it.
     */
    static byte[] decodeLeniently(byte[] text, int from, int to) {
        return decode(text, from, to, false);
    }

    private static byte[] decode(byte[] text, int from, int to, boolean strictly) {
        final byte[] out = new byte[to - from];
        int at = 0;
        for (int i = from; i < to; ++i) {
            final int escaped = escapeAt(text, i, to);
            if (escaped >= 0) {
                out[at++] = (byte) escaped;
                i += 2;
            } else if (strictly && text[i] == '%') {
                return null;
            } else {
                out[at++] = text[i] == '+' ? (byte) ' ' : text[i];
            }
        }
        return at == out.length ? out : Arrays.copyOf(out, at);
    }

    // The byte that the escape at text[i] ("%" and two hex digits, before `to`) spells, or -1.
    private static int escapeAt(byte[] text, int i, int to) {
        if (text[i] != '%' || i + 2 >= to) return -1;
        final int high = hexValue(text[i + 1]);
        final int low = hexValue(text[i + 2]);
        return high < 0 || low < 0 ? -1 : high << 4 | low;
    }
}
