package com.ruxo.sales.http;

/** Hex text of bytes: lower-case digests, upper-case percent-escapes. */
final class Hex {
    private static final char[] DIGITS = "0123456789abcdef".toCharArray();
    private static final char[] UPPER_DIGITS = "0123456789ABCDEF".toCharArray();

    private Hex() {}

    /** Two lower-case hex digits per byte, most significant first. */
    static String lower(byte[] bytes) {
        final char[] out = new char[2 * bytes.length];
        for (int i = 0; i < bytes.length; ++i) {
            out[2 * i] = DIGITS[(bytes[i] >> 4) & 0xF];
            out[2 * i + 1] = DIGITS[bytes[i] & 0xF];
        }
        return new String(out);
    }

    /** Appends the escape of one byte (0 to 255): "%" and two upper-case hex digits. */
    static void appendEscape(StringBuilder out, int b) {
        out.append('%').append(UPPER_DIGITS[(b >> 4) & 0xF]).append(UPPER_DIGITS[b & 0xF]);
    }

    /** The value of a hex digit of either case, or -1. */
    static int digit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    }
}
