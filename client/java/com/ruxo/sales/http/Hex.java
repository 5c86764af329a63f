package com.ruxo.sales.http;

/** Lower-case hex text of bytes. */
final class Hex {
    private static final char[] DIGITS = "0123456789abcdef".toCharArray();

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
}
