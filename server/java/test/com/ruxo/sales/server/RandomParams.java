package com.ruxo.sales.server;

import java.io.ByteArrayOutputStream;
import java.util.List;
import java.util.SplittableRandom;

/**
 * Random parameter strings. Over a small alphabet, separators meet each other and keys repeat
 * often; the alphabets are those of the library's randomized tests and fuzzer seeds, plus high
 * bytes and every non-zero byte.
 */
final class RandomParams {
    private RandomParams() {}

    static final List<byte[]> ALPHABETS = List.of(
            Check.bytes("ab&&==c"),
            Check.bytes("abcAB_0&&&==="),
            Check.bytes("ab&&&==="),
            Check.bytes("a&=#b"),
            Check.bytes("a\u0080\u00ff\u007f&&=="),
            everyNonZeroByte());

    private static byte[] everyNonZeroByte() {
        byte[] all = new byte[255];
        for (int i = 0; i < all.length; ++i) all[i] = (byte) (i + 1);
        return all;
    }

    /** 0 .. maxLength-1 bytes drawn from the alphabet. */
    static byte[] text(SplittableRandom rng, byte[] alphabet, int maxLength) {
        byte[] s = new byte[rng.nextInt(maxLength)];
        for (int i = 0; i < s.length; ++i) s[i] = alphabet[rng.nextInt(alphabet.length)];
        return s;
    }

    /**
     * 1 .. maxPairs pairs "key=value" joined by "&amp;", the keys drawn from `distinctKeys` short
     * keys (some the beginning of others), so that keys repeat with smaller keys between them.
     */
    static byte[] pairs(SplittableRandom rng, int maxPairs, int distinctKeys) {
        final String[] keys = {"a", "b", "ab", "B", "k", "abc", "\u00e9", "z9", "\u0080", "_"};
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        final int count = 1 + rng.nextInt(maxPairs);
        for (int i = 0; i < count; ++i) {
            if (i != 0) out.write('&');
            out.writeBytes(Check.bytes(keys[rng.nextInt(Math.min(distinctKeys, keys.length))]));
            out.write('=');
            out.writeBytes(Check.bytes(Integer.toString(i)));
        }
        return out.toByteArray();
    }

    /** `keys` distinct keys listed in descending order, `rounds` times: the adversarial shape. */
    static byte[] descendingRounds(int keys, int rounds) {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        for (int r = 0; r < rounds; ++r) {
            for (int k = keys - 1; k >= 0; --k) {
                if (out.size() != 0) out.write('&');
                final String digits = Integer.toString(k);
                out.writeBytes(Check.bytes("k" + "0000000".substring(digits.length()) + digits + "=" + r));
            }
        }
        return out.toByteArray();
    }
}
