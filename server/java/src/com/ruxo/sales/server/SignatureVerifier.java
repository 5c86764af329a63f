package com.ruxo.sales.server;

import java.nio.charset.StandardCharsets;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Objects;
import java.util.Optional;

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
 * <p><b>What the signature covers.</b> Only the canonical string. Every string with the same
 * canonical string carries the same signature: the tokenizer drops bytes ("amount=1=000" signs as
 * "amount=1"), pairs may stand in any order, and the order of a repeated key's values is not
 * covered at all ("b=1&amp;b=2&amp;a=0" and "b=2&amp;a=0&amp;b=1" share one signature). Keys are
 * signed as bytes, so two spellings of one key ("a" and "%61") are two keys to the signature but
 * one to a parser.
 *
 * <p><b>What a server should call.</b> {@link #verifiedParameters(byte[])} (or {@link
 * #verifiedPairs(byte[])}) on the raw bytes as they arrived, before any URL decoding: with
 * servlets {@code request.getQueryString()}, never {@code getParameterMap()}, which has already
 * decoded and regrouped the pairs. It verifies strictly and hands back the decoded pairs, so that
 * nothing is parsed apart from what was verified. {@link #verifyStrict(byte[])} says yes only for
 * a string in strict form (see {@link #isStrictForm(byte[])}): then no other string that shares
 * its signature and is in strict form is read differently by a parser that decodes keys and
 * values by form rules as UTF-8, whether it takes a key's first value, its last or all of them.
 * Requests that repeat a key are refused by it; an app sends such values under distinct keys
 * ("id1", "id2") or as one value that holds a list. {@link #verify(byte[])} keeps the library's
 * exact rule, which accepts every string with the right signature; a server that calls it must
 * act only on the pairs of {@link #canonical(byte[])}, and even then the order of a repeated key's
 * values and the spelling of keys are not what the app signed.
 *
 * <p><b>Zero bytes.</b> The library takes zero-terminated strings, so a 0x00 byte never reaches
 * it, and the app's Java method hands it U+0000 as the bytes C0 80. Here a 0x00 byte is an
 * ordinary byte like any other; no signature that the app made covers one.
 *
 * <p>Instances are immutable and thread-safe. Each thread that uses one keeps, for as long as the
 * verifier lives, an MD5 instance and working memory for requests of up to 64 KiB and 4,096 pairs
 * (larger requests get memory of their own, which goes with the call), so that verifying an
 * ordinary request allocates nothing but what it returns. The key is copied on construction and
 * appears in no {@code toString}, exception message or log line. Every method throws NullPointerException for a
 * null argument; the verifying methods return false (or an empty Optional) for anything
 * malformed and throw nothing else. Inputs whose canonical or signed string would not fit a Java
 * array (more than about 1.4 GiB) throw OutOfMemoryError.
 */
public final class SignatureVerifier {
    /** The length of the signing key in bytes. */
    static final int KEY_LENGTH = 28;

    private static final byte[] MARKER = "&SIGN=".getBytes(StandardCharsets.US_ASCII);
    private static final int HEX_LENGTH = 32;
    private static final byte[] HEX_DIGITS = "0123456789abcdef".getBytes(StandardCharsets.US_ASCII);

    private final byte[] key;
    // Each thread's MD5 instance and working memory (held through this verifier, so that they go
    // when it does).
    private final ThreadLocal<VerifierScratch> scratch = ThreadLocal.withInitial(VerifierScratch::new);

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
        final byte[] hex = signatureHex(canonical(params, params.length), scratch.get());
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
     * compared in constant time. Anything malformed gives false. This is the library's exact
     * rule: see the class comment for what it lets through.
     */
    public boolean verify(byte[] signedParams) {
        Objects.requireNonNull(signedParams, "signedParams");
        final int marker = signatureMarker(signedParams);
        if (marker < 0) return false;
        final byte[] canonical = canonical(signedParams, marker);
        return signatureMatches(canonical, canonical.length, signedParams, marker, scratch.get());
    }

    /**
     * True when params is in normal form: the empty string, or "&amp;"-separated segments that are
     * each non-empty and hold exactly one "=" with a non-empty key before it. Then the tokenizer
     * drops nothing, and the canonical string holds exactly the string's pairs; but they may
     * still be spelled and ordered so that parsers read them differently (see {@link
     * #isStrictForm(byte[])}).
     */
    public static boolean isNormalForm(byte[] params) {
        Objects.requireNonNull(params, "params");
        return isNormalForm(params, params.length);
    }

    /**
     * True when params is in strict form: in normal form, every key decodes by form rules ("+" a
     * space, "%" and two hex digits a byte, no other "%") to well-formed UTF-8, no two keys decode
     * to the same bytes, and none decodes to "SIGN". Values are not restricted. Every string that
     * a standard encoder writes from distinct keys is in strict form.
     */
    public static boolean isStrictForm(byte[] params) {
        Objects.requireNonNull(params, "params");
        return StrictForm.parse(params, params.length, new StrictForm.Spans()) >= 0;
    }

    /**
     * verify(), and the part before the signature is in strict form ({@link
     * #isStrictForm(byte[])}): then no other strict-form string with this signature is read
     * differently by a form-decoding UTF-8 parser. The form is checked before anything is
     * digested, so a string that fails it costs one pass over its bytes.
     */
    public boolean verifyStrict(byte[] signedParams) {
        Objects.requireNonNull(signedParams, "signedParams");
        final VerifierScratch s = scratch.get();
        try {
            return verifyStrictly(signedParams, s) >= 0;
        } finally {
            s.trim();
        }
    }

    /**
     * Empty unless {@link #verifyStrict(byte[])} holds. Then the signed pairs, keys and values
     * decoded by form rules as UTF-8 (see {@link SignedPair#value()}), in request order, without
     * SIGN: an unmodifiable insertion-ordered map.
     */
    public Optional<Map<String, String>> verifiedParameters(byte[] signedParams) {
        Objects.requireNonNull(signedParams, "signedParams");
        return verifiedPairs(signedParams).map(pairs -> {
            final Map<String, String> map = new LinkedHashMap<>();
            for (SignedPair pair : pairs) map.put(pair.name(), pair.value());
            return Collections.unmodifiableMap(map);
        });
    }

    /**
     * Empty unless {@link #verifyStrict(byte[])} holds. Then the signed pairs in request order,
     * without SIGN, each as sent and as decoded: an unmodifiable list.
     */
    public Optional<List<SignedPair>> verifiedPairs(byte[] signedParams) {
        Objects.requireNonNull(signedParams, "signedParams");
        final VerifierScratch s = scratch.get();
        try {
            final int count = verifyStrictly(signedParams, s);
            if (count < 0) return Optional.empty();
            final StrictForm.Spans spans = s.spans;
            final int marker = signedParams.length - MARKER.length - HEX_LENGTH;
            final SignedPair[] pairs = new SignedPair[count];
            for (int i = 0; i < count; ++i) {
                pairs[i] = new SignedPair(signedParams, spans.start[i], spans.equals[i],
                        spans.equals[i] + 1, spans.segmentEnd(i, count, marker));
            }
            return Optional.of(List.of(pairs));
        } finally {
            s.trim();
        }
    }

    /**
     * {@link #verifiedParameters(byte[])} of the string's chars as bytes, when they are all ASCII
     * (as a query is on the wire, and as {@code getQueryString()} gives it); empty for any other
     * string.
     */
    public Optional<Map<String, String>> verifiedParameters(String signedParams) {
        Objects.requireNonNull(signedParams, "signedParams");
        final byte[] bytes = asciiBytes(signedParams);
        return bytes == null ? Optional.empty() : verifiedParameters(bytes);
    }

    /**
     * {@link #verifiedPairs(byte[])} of the string's chars as bytes, when they are all ASCII; empty
     * for any other string.
     */
    public Optional<List<SignedPair>> verifiedPairs(String signedParams) {
        Objects.requireNonNull(signedParams, "signedParams");
        final byte[] bytes = asciiBytes(signedParams);
        return bytes == null ? Optional.empty() : verifiedPairs(bytes);
    }

    /**
     * {@link #verify(byte[])} of the string's chars as bytes, when they are all ASCII (as a query
     * is on the wire); false for any other string, since no other string maps to bytes without
     * loss or guesswork.
     */
    public boolean verify(String signedParams) {
        Objects.requireNonNull(signedParams, "signedParams");
        final byte[] bytes = asciiBytes(signedParams);
        return bytes != null && verify(bytes);
    }

    /**
     * {@link #verifyStrict(byte[])} of the string's chars as bytes, when they are all ASCII (as a
     * query is on the wire); false for any other string.
     */
    public boolean verifyStrict(String signedParams) {
        Objects.requireNonNull(signedParams, "signedParams");
        final byte[] bytes = asciiBytes(signedParams);
        return bytes != null && verifyStrict(bytes);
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

    // The count of pairs when the string verifies strictly, with their spans left in s.spans;
    // else -1. Everything structural is checked before the digest.
    private int verifyStrictly(byte[] signedParams, VerifierScratch s) {
        final int marker = signatureMarker(signedParams);
        if (marker < 0) return -1;
        final int count = StrictForm.parse(signedParams, marker, s.spans);
        if (count < 0) return -1;
        // The canonical string is as long as the string: the same segments, in key order.
        final byte[] canonical = s.canonical(marker);
        final boolean joined = StrictForm.join(signedParams, marker, s.spans, count, canonical);
        return signatureMatches(joined ? canonical : signedParams, marker, signedParams, marker, s)
                ? count : -1;
    }

    // Where the last "&SIGN=" starts, when exactly 32 lower-case hex digits follow it; else -1.
    // Hex digits hold no "&", so that marker can only stand 38 bytes before the end.
    private static int signatureMarker(byte[] signedParams) {
        final int marker = signedParams.length - MARKER.length - HEX_LENGTH;
        if (marker < 0) return -1;
        for (int k = 0; k < MARKER.length; ++k) {
            if (signedParams[marker + k] != MARKER[k]) return -1;
        }
        for (int i = marker + MARKER.length; i < signedParams.length; ++i) {
            final byte b = signedParams[i];
            if (!((b >= '0' && b <= '9') || (b >= 'a' && b <= 'f'))) return -1;
        }
        return marker;
    }

    // Whether the 32 digits after the marker are the signature of canonical[0, length), compared
    // in constant time: every digit is looked at, whatever the first difference.
    private boolean signatureMatches(byte[] canonical, int length, byte[] signedParams, int marker,
            VerifierScratch s) {
        s.digest(canonical, length, key);
        final int at = marker + MARKER.length;
        int difference = 0;
        for (int i = 0; i < s.digest.length; ++i) {
            final int b = s.digest[i];
            difference |= (HEX_DIGITS[(b >> 4) & 0xF] ^ signedParams[at + 2 * i])
                    | (HEX_DIGITS[b & 0xF] ^ signedParams[at + 2 * i + 1]);
        }
        return difference == 0;
    }

    // The 32 lower-case hex digits of MD5(canonical + key).
    private byte[] signatureHex(byte[] canonical, VerifierScratch s) {
        s.digest(canonical, canonical.length, key);
        final byte[] hex = new byte[HEX_LENGTH];
        for (int i = 0; i < s.digest.length; ++i) {
            hex[2 * i] = HEX_DIGITS[(s.digest[i] >> 4) & 0xF];
            hex[2 * i + 1] = HEX_DIGITS[s.digest[i] & 0xF];
        }
        return hex;
    }

    // The chars of s as bytes when every one is ASCII, else null.
    private static byte[] asciiBytes(String s) {
        final byte[] bytes = new byte[s.length()];
        for (int i = 0; i < bytes.length; ++i) {
            final char c = s.charAt(i);
            if (c >= 0x80) return null;
            bytes[i] = (byte) c;
        }
        return bytes;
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
