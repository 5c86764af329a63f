package com.ruxo.sales.server;

import java.nio.charset.StandardCharsets;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.util.Objects;

/**
 * Signs and verifies parameter strings exactly as the app's native library (libruxo_core) signs
 * them, in pure Java.
 *
 * <p>A parameter string is taken byte for byte: nothing is decoded or validated. Its pairs are cut
 * by the library's tokenizer, ordered by key exactly as the library's exchange procedure leaves
 * them (which is not a stable sort's order when keys repeat), and joined with "&amp;" and "=": the
 * canonical string. The signature is the 32 lower-case hex digits of MD5(canonical string + the
 * 28 key bytes); the signed string is the parameter string, "&amp;SIGN=" and the signature.
 *
 * <p><b>What a server should call.</b> Call {@link #verifyStrict(byte[])} on the raw query bytes
 * as they arrived: in their original order and before any URL decoding. With servlets that is
 * {@code request.getQueryString()}, not {@code getParameterMap()}, which has already decoded and
 * regrouped the pairs. After it returns true, every ordinary query parser reads exactly the pairs
 * that the signature covers. {@link #verify(byte[])} keeps the library's exact rule instead: it
 * also accepts strings such as "amount=1=000&amp;to=alice", whose signature covers only
 * "amount=1" (the tokenizer drops "=000"), so a server that calls it must act only on the pairs
 * in {@link #canonical(byte[])}.
 *
 * <p><b>Zero bytes.</b> The library takes zero-terminated strings, so a 0x00 byte never reaches
 * it, and the app's Java method hands it U+0000 as the bytes C0 80. Here a 0x00 byte is an
 * ordinary byte like any other; no signature that the app made covers one.
 *
 * <p>Instances are immutable and thread-safe. The key is copied on construction and appears in no
 * {@code toString}, exception message or log line. Every method throws NullPointerException for a
 * null argument; the verifying methods return false for anything malformed and throw nothing
 * else. Inputs whose canonical or signed string would not fit a Java array (more than about
 * 1.4 GiB) throw OutOfMemoryError.
 */
public final class SignatureVerifier {
    /** The length of the signing key in bytes. */
    static final int KEY_LENGTH = 28;

    private static final byte[] MARKER = "&SIGN=".getBytes(StandardCharsets.US_ASCII);
    private static final int HEX_LENGTH = 32;
    private static final byte[] HEX_DIGITS = "0123456789abcdef".getBytes(StandardCharsets.US_ASCII);

    private final byte[] key;

    /**
     * Copies the key. IllegalArgumentException unless it is 28 bytes with no 0x00 or 0xFF byte (the
     * rules of the client's build); the message names the length or the offset, never a key byte.
     */
    public SignatureVerifier(byte[] key) {
        Objects.requireNonNull(key, "key");
        final byte[] copy = key.clone();
        if (copy.length != KEY_LENGTH) {
            throw new IllegalArgumentException(
                    "the signing key is exactly 28 bytes; this one has " + copy.length);
        }
        for (int i = 0; i < KEY_LENGTH; ++i) {
            if (copy[i] == 0) {
                throw new IllegalArgumentException(
                        "the signing key has a 0x00 byte at offset " + i
                                + "; key bytes must not be zero");
            }
            if (copy[i] == (byte) 0xFF) {
                throw new IllegalArgumentException(
                        "the signing key has a 0xFF byte at offset " + i
                                + "; the client's build refuses such a byte");
            }
        }
        this.key = copy;
    }

    /** The canonical string: the pairs ordered and joined, without the key. */
    public byte[] canonical(byte[] params) {
        Objects.requireNonNull(params, "params");
        return canonical(params, params.length);
    }

    /**
     * params, then "&amp;SIGN=", then 32 lower-case hex digits: byte for byte what getSignedString
     * returns.
     */
    public byte[] sign(byte[] params) {
        Objects.requireNonNull(params, "params");
        final byte[] hex = signatureHex(params, params.length);
        final byte[] out =
                new byte[checkedArrayLength((long) params.length + MARKER.length + HEX_LENGTH)];
        System.arraycopy(params, 0, out, 0, params.length);
        System.arraycopy(MARKER, 0, out, params.length, MARKER.length);
        System.arraycopy(hex, 0, out, params.length + MARKER.length, HEX_LENGTH);
        return out;
    }

    /**
     * True only for exactly what sign() returns for the part before the last "&amp;SIGN=": that
     * marker must be followed by exactly 32 lower-case hex digits and nothing more, and they are
     * compared in constant time. Anything malformed gives false.
     */
    public boolean verify(byte[] signedParams) {
        Objects.requireNonNull(signedParams, "signedParams");
        final int marker = lastMarker(signedParams);
        if (marker < 0) return false;
        final int hexStart = marker + MARKER.length;
        if (signedParams.length - hexStart != HEX_LENGTH) return false;
        final byte[] given = new byte[HEX_LENGTH];
        for (int i = 0; i < HEX_LENGTH; ++i) {
            final byte b = signedParams[hexStart + i];
            if (!((b >= '0' && b <= '9') || (b >= 'a' && b <= 'f'))) return false;
            given[i] = b;
        }
        return MessageDigest.isEqual(signatureHex(signedParams, marker), given);
    }

    /**
     * True when params is in normal form: the empty string, or "&amp;"-separated segments that are
     * each non-empty and hold exactly one "=" with a non-empty key before it. In normal form every
     * ordinary query parser reads exactly the pairs that the signature covers.
     */
    public static boolean isNormalForm(byte[] params) {
        Objects.requireNonNull(params, "params");
        return isNormalForm(params, params.length);
    }

    /**
     * verify(), and the part before the signature is in normal form: what a server should call,
     * on the raw query bytes as they arrived.
     */
    public boolean verifyStrict(byte[] signedParams) {
        Objects.requireNonNull(signedParams, "signedParams");
        return verify(signedParams) && isNormalForm(signedParams, lastMarker(signedParams));
    }

    /**
     * {@link #verify(byte[])} of the string's UTF-8 bytes. For a query string that is pure ASCII
     * (values URL-encoded, as the app should send them) these are exactly the bytes that arrived.
     */
    public boolean verify(String signedParams) {
        Objects.requireNonNull(signedParams, "signedParams");
        return verify(signedParams.getBytes(StandardCharsets.UTF_8));
    }

    /**
     * {@link #verifyStrict(byte[])} of the string's UTF-8 bytes. For a query string that is pure
     * ASCII (values URL-encoded, as the app should send them) these are exactly the bytes that
     * arrived.
     */
    public boolean verifyStrict(String signedParams) {
        Objects.requireNonNull(signedParams, "signedParams");
        return verifyStrict(signedParams.getBytes(StandardCharsets.UTF_8));
    }

    // ---- Internals ----------------------------------------------------------------------------

    // The canonical string, for callers in this package that hold no key.
    static byte[] canonicalString(byte[] params) {
        return canonical(params, params.length);
    }

    private static byte[] canonical(byte[] text, int length) {
        final Pairs pairs = Pairs.parse(text, length);
        return pairs.join(ExchangeOrder.of(pairs));
    }

    // The 32 lower-case hex digits of MD5(canonical(text[0, length)) + key).
    private byte[] signatureHex(byte[] text, int length) {
        final MessageDigest md5;
        try {
            md5 = MessageDigest.getInstance("MD5");
        } catch (NoSuchAlgorithmException e) {
            throw new IllegalStateException("every Java platform provides MD5", e);
        }
        md5.update(canonical(text, length));
        md5.update(key);
        final byte[] digest = md5.digest();
        final byte[] hex = new byte[HEX_LENGTH];
        for (int i = 0; i < digest.length; ++i) {
            hex[2 * i] = HEX_DIGITS[(digest[i] >> 4) & 0xF];
            hex[2 * i + 1] = HEX_DIGITS[digest[i] & 0xF];
        }
        return hex;
    }

    // Where the last "&SIGN=" starts, or -1.
    private static int lastMarker(byte[] s) {
        outer:
        for (int at = s.length - MARKER.length; at >= 0; --at) {
            for (int k = 0; k < MARKER.length; ++k) {
                if (s[at + k] != MARKER[k]) continue outer;
            }
            return at;
        }
        return -1;
    }

    private static boolean isNormalForm(byte[] s, int length) {
        if (length == 0) return true;
        int segmentStart = 0;
        int equalsSigns = 0;
        int equalsAt = -1;
        for (int i = 0; i <= length; ++i) {
            if (i == length || s[i] == '&') {
                if (i == segmentStart || equalsSigns != 1 || equalsAt == segmentStart) return false;
                segmentStart = i + 1;
                equalsSigns = 0;
            } else if (s[i] == '=') {
                ++equalsSigns;
                equalsAt = i;
            }
        }
        return true;
    }

    // A Java array holds at most a little under 2^31 elements.
    static int checkedArrayLength(long length) {
        if (length > Integer.MAX_VALUE - 8) {
            throw new OutOfMemoryError("a result of " + length + " bytes does not fit a Java array");
        }
        return (int) length;
    }
}
