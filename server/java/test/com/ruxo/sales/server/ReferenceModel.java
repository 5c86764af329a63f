package com.ruxo.sales.server;

import java.io.ByteArrayOutputStream;
import java.security.MessageDigest;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * The library's rules written out step by step, without the verifier's code: the scanning
 * procedure of the tokenizer, the first and second token of each segment, the exchange procedure
 * as a double loop, join, and MD5 over the canonical string and the key.
 */
final class ReferenceModel {
    private ReferenceModel() {}

    /** A pair before ordering. */
    static final class Pair {
        final byte[] key;
        final byte[] value;

        Pair(byte[] key, byte[] value) {
            this.key = key;
            this.value = value;
        }
    }

    /** The tokens of s on the one-byte separator sep, by the scanning procedure. */
    static List<byte[]> tokens(byte[] s, byte sep) {
        List<byte[]> tokens = new ArrayList<>();
        final int n = s.length;
        int p = 0;
        while (true) {
            // Step 1: the first occurrence at or after p.
            int q = p;
            while (q < n && s[q] != sep) ++q;
            if (q == n) break; // to step 5
            // Step 2: a token before it.
            if (q > p) {
                tokens.add(Arrays.copyOfRange(s, p, q));
                if (q + 1 >= n) return tokens; // step 5 skipped
            }
            // Step 3: an occurrence that starts at the last byte.
            if (q >= n - 1) break;
            // Step 4.
            p = q + 1;
        }
        // Step 5: the final token.
        if (p < n) tokens.add(Arrays.copyOfRange(s, p, n));
        return tokens;
    }

    static List<Pair> parse(byte[] params) {
        List<Pair> pairs = new ArrayList<>();
        for (byte[] segment : tokens(params, (byte) '&')) {
            List<byte[]> parts = tokens(segment, (byte) '=');
            pairs.add(new Pair(
                    parts.size() > 0 ? parts.get(0) : new byte[0],
                    parts.size() > 1 ? parts.get(1) : new byte[0]));
        }
        return pairs;
    }

    /** The exchange procedure: for i < j, swap when key i > key j. */
    static void exchangeOrder(List<Pair> pairs) {
        for (int i = 0; i + 1 < pairs.size(); ++i) {
            for (int j = i + 1; j < pairs.size(); ++j) {
                if (Arrays.compareUnsigned(pairs.get(i).key, pairs.get(j).key) > 0) {
                    Pair held = pairs.get(i);
                    pairs.set(i, pairs.get(j));
                    pairs.set(j, held);
                }
            }
        }
    }

    static byte[] join(List<Pair> pairs) {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        for (int i = 0; i < pairs.size(); ++i) {
            if (i != 0) out.write('&');
            out.writeBytes(pairs.get(i).key);
            out.write('=');
            out.writeBytes(pairs.get(i).value);
        }
        return out.toByteArray();
    }

    static byte[] canonical(byte[] params) {
        List<Pair> pairs = parse(params);
        exchangeOrder(pairs);
        return join(pairs);
    }

    static byte[] signed(byte[] params, byte[] key) throws Exception {
        MessageDigest md5 = MessageDigest.getInstance("MD5");
        md5.update(canonical(params));
        md5.update(key);
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        out.writeBytes(params);
        out.writeBytes(Check.bytes("&SIGN="));
        out.writeBytes(Check.bytes(Check.hex(md5.digest())));
        return out.toByteArray();
    }
}
