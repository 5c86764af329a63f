package com.ruxo.sales.server;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.security.MessageDigest;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Objects;
import java.util.Optional;

/**
 * Signs and verifies parameter strings exactly as the app's native library (libruxo_core) signs
 * them, in pure Java, under one key or a {@link KeyRing} of several.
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
 * #verifiedPairs(byte[])}, or {@link #verification(byte[])} to learn which key verified a request
 * or why it was refused) on the raw bytes as they arrived, before any URL decoding: with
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
 * <p><b>Several keys.</b> Over a ring, a string verifies when its signature is that of any key of
 * the ring, each compared in constant time. Keys are tried newest first and the first that matches
 * verifies it, so a request under the newest key costs one digest, as with one key, and one under
 * the ring's n-th key costs up to n: which key matched may be visible through timing, though no
 * key byte is. A refused request costs a try of every key. {@link #sign(byte[])} signs with the
 * newest key.
 *
 * <p><b>Zero bytes.</b> The library takes zero-terminated strings, so a 0x00 byte never reaches
 * it, and the app's Java method hands it U+0000 as the bytes C0 80. Here a 0x00 byte is an
 * ordinary byte like any other; no signature that the app made covers one.
 *
 * <p>Instances are immutable and thread-safe. Each thread that uses one keeps, for as long as the
 * verifier lives, an MD5 instance and working memory for requests of up to 4,096 pairs (larger
 * requests get memory of their own, which goes with the call), so that verifying an ordinary
 * request allocates nothing but what it returns. The keys are copied on construction and appear
 * in no {@code toString}, exception message or log line. Every method throws NullPointerException
 * for a null argument; the verifying methods return false (or an empty Optional, or a refused
 * {@link Verification}) for anything malformed and throw nothing else. Inputs whose canonical or
 * signed string would not fit a Java array (more than about 1.4 GiB) throw OutOfMemoryError.
 */
public final class SignatureVerifier {
    /** The length of the signing key in bytes. */
    static final int KEY_LENGTH = 28;

    /** The label of the one key of a verifier made from key bytes or a key file: "default". */
    public static final String DEFAULT_KEY_LABEL = "default";

    private static final byte[] MARKER = "&SIGN=".getBytes(StandardCharsets.US_ASCII);
    private static final int HEX_LENGTH = 32;
    private static final byte[] HEX_DIGITS = "0123456789abcdef".getBytes(StandardCharsets.US_ASCII);
    // What a strict verification comes to when it fails, below 0 (0 and above: the count of pairs).
    private static final int NO_SIGNATURE = -1;
    private static final int NOT_NORMAL_FORM = -2;
    private static final int NOT_STRICT_FORM = -3;
    private static final int SIGNATURE_MISMATCH = -4;
    // From this length of the canonical string on, a verifier of several keys keeps a copy of the
    // MD5 state after the canonical string for its later keys; shorter ones are digested again.
    private static final int COPY_STATE_FROM = 1024;

    private final KeyRing ring;
    // Each thread's MD5 instance and working memory (held through this verifier, so that they go
    // when it does).
    private final ThreadLocal<VerifierScratch> scratch = ThreadLocal.withInitial(VerifierScratch::new);

    /**
     * A verifier of one key, labelled {@link #DEFAULT_KEY_LABEL}; the key is copied.
     * IllegalArgumentException unless it is 28 bytes with no 0x00 or 0xFF byte (the rules of the
     * client's build); the message names the length or the offset, never a key byte.
     *
     * <p>Any such 28 bytes are a key, even one whose last byte is a line ending (0x0A or 0x0D),
     * since a real key may end in one. A key file saved with a stray newline is caught by the
     * loader, {@link #fromKeyFile(Path)}, which refuses a file of 29 bytes with a hint and warns of
     * a 28th byte that is a line ending; this constructor cannot tell.
     *
     * @param key the 28 key bytes
     */
    public SignatureVerifier(byte[] key) {
        this(KeyRing.builder()
                .adopt(DEFAULT_KEY_LABEL, Objects.requireNonNull(key, "key").clone(), "the signing key")
                .build());
    }

    /**
     * A verifier of the ring's keys: it signs with the newest and verifies with any of them.
     *
     * @param ring the keys, newest first
     */
    public SignatureVerifier(KeyRing ring) {
        this.ring = Objects.requireNonNull(ring, "ring");
    }

    /**
     * A verifier of the key in the file at `path`, labelled {@link #DEFAULT_KEY_LABEL}, read by the
     * rules of the client's build and the command line: the file holds exactly the 28 key bytes,
     * none of them 0x00 or 0xFF. IOException when it cannot be read or holds anything else; the
     * message names the file and says why (for a file of 29 bytes, that a trailing newline is the
     * usual cause), never a key byte. A key whose last byte is a line ending is accepted, with a
     * warning to the java.util.logging logger named after this class. The array the file is read
     * into becomes the verifier's own copy of the key, so no other copy is left; a refused file's
     * bytes are wiped at once.
     *
     * @param path the key file
     * @return a verifier of its key
     * @throws IOException when the file cannot be read or holds no valid key
     */
    public static SignatureVerifier fromKeyFile(Path path) throws IOException {
        return new SignatureVerifier(KeyRing.builder().addKeyFile(DEFAULT_KEY_LABEL, path).build());
    }

    /**
     * The labels of the verifier's keys, newest first: an unmodifiable list.
     *
     * @return the labels
     */
    public List<String> keyLabels() {
        return ring.labels();
    }

    /**
     * The canonical string: the pairs ordered and joined, without the key.
     *
     * @param params a parameter string
     * @return a new array
     */
    public byte[] canonical(byte[] params) {
        Objects.requireNonNull(params, "params");
        return canonical(params, params.length);
    }

    /**
     * params, then "&amp;SIGN=", then 32 lower-case hex digits: byte for byte what getSignedString
     * returns in an app built with the newest key.
     *
     * @param params a parameter string
     * @return a new array
     */
    public byte[] sign(byte[] params) {
        Objects.requireNonNull(params, "params");
        return signed(params, ring.key(0));
    }

    /**
     * {@link #sign(byte[])} under the key labelled `keyLabel`: what an app built with that key
     * sends. IllegalArgumentException when the verifier holds no key of that label.
     *
     * @param keyLabel the label of one of the verifier's keys
     * @param params a parameter string
     * @return a new array
     */
    public byte[] signWith(String keyLabel, byte[] params) {
        Objects.requireNonNull(keyLabel, "keyLabel");
        Objects.requireNonNull(params, "params");
        final int index = ring.labels().indexOf(keyLabel);
        if (index < 0) throw new IllegalArgumentException("no key is labelled " + keyLabel);
        return signed(params, ring.key(index));
    }

    /**
     * True only for exactly what sign() (or signWith() under any key of the verifier) returns for
     * the part before the last "&amp;SIGN=": that marker must be followed by exactly 32 lower-case
     * hex digits and nothing more, and they are compared in constant time. Anything malformed
     * gives false. This is the library's exact rule: see the class comment for what it lets
     * through.
     *
     * @param signedParams a signed parameter string
     * @return whether it verifies by the exact rule
     */
    public boolean verify(byte[] signedParams) {
        Objects.requireNonNull(signedParams, "signedParams");
        return verifyingKeyIndex(signedParams) >= 0;
    }

    /**
     * The label of the key under which {@link #verify(byte[])} holds (the newest, when several
     * would); empty when it does not.
     *
     * @param signedParams a signed parameter string
     * @return the key's label, or empty
     */
    public Optional<String> verifyingKey(byte[] signedParams) {
        Objects.requireNonNull(signedParams, "signedParams");
        final int index = verifyingKeyIndex(signedParams);
        return index < 0 ? Optional.empty() : Optional.of(ring.labels().get(index));
    }

    /**
     * True when params is in normal form: the empty string, or "&amp;"-separated segments that are
     * each non-empty and hold exactly one "=" with a non-empty key before it. Then the tokenizer
     * drops nothing, and the canonical string holds exactly the string's pairs; but they may
     * still be spelled and ordered so that parsers read them differently (see {@link
     * #isStrictForm(byte[])}).
     *
     * @param params a parameter string
     * @return whether it is in normal form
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
     *
     * @param params a parameter string
     * @return whether it is in strict form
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
     *
     * @param signedParams a signed parameter string
     * @return whether it verifies strictly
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
     *
     * @param signedParams a signed parameter string
     * @return the decoded pairs, or empty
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
     *
     * @param signedParams a signed parameter string
     * @return the pairs, or empty
     */
    public Optional<List<SignedPair>> verifiedPairs(byte[] signedParams) {
        Objects.requireNonNull(signedParams, "signedParams");
        final VerifierScratch s = scratch.get();
        try {
            final int count = verifyStrictly(signedParams, s);
            return count < 0 ? Optional.empty() : Optional.of(pairs(signedParams, s.spans, count));
        } finally {
            s.trim();
        }
    }

    /**
     * {@link #verifiedPairs(byte[])}, with which key verified the string or why it was refused.
     * The reasons are tried in this order, the first that holds giving the refusal: {@link
     * Verification.Failure#NO_SIGNATURE} (no final "&amp;SIGN=" and 32 lower-case hex digits),
     * {@link Verification.Failure#NOT_NORMAL_FORM}, {@link Verification.Failure#NOT_STRICT_FORM}
     * (the part before the signature), {@link Verification.Failure#SIGNATURE_MISMATCH} (no key of
     * the verifier signed it). The form is checked before anything is digested.
     *
     * @param signedParams a signed parameter string
     * @return the verification or the refusal
     */
    public Verification verification(byte[] signedParams) {
        Objects.requireNonNull(signedParams, "signedParams");
        final VerifierScratch s = scratch.get();
        try {
            final int count = verifyStrictly(signedParams, s);
            switch (count) {
                case NO_SIGNATURE: return Verification.refused(Verification.Failure.NO_SIGNATURE);
                case NOT_NORMAL_FORM: return Verification.refused(Verification.Failure.NOT_NORMAL_FORM);
                case NOT_STRICT_FORM: return Verification.refused(Verification.Failure.NOT_STRICT_FORM);
                case SIGNATURE_MISMATCH: return Verification.refused(Verification.Failure.SIGNATURE_MISMATCH);
                default:
                    return Verification.verified(
                            ring.labels().get(s.keyIndex), pairs(signedParams, s.spans, count));
            }
        } finally {
            s.trim();
        }
    }

    /**
     * {@link #verifiedParameters(byte[])} of the string's chars as bytes, when they are all ASCII
     * (as a query is on the wire, and as {@code getQueryString()} gives it); empty for any other
     * string.
     *
     * @param signedParams a signed parameter string
     * @return the decoded pairs, or empty
     */
    public Optional<Map<String, String>> verifiedParameters(String signedParams) {
        Objects.requireNonNull(signedParams, "signedParams");
        final byte[] bytes = asciiBytes(signedParams);
        return bytes == null ? Optional.empty() : verifiedParameters(bytes);
    }

    /**
     * {@link #verifiedPairs(byte[])} of the string's chars as bytes, when they are all ASCII; empty
     * for any other string.
     *
     * @param signedParams a signed parameter string
     * @return the pairs, or empty
     */
    public Optional<List<SignedPair>> verifiedPairs(String signedParams) {
        Objects.requireNonNull(signedParams, "signedParams");
        final byte[] bytes = asciiBytes(signedParams);
        return bytes == null ? Optional.empty() : verifiedPairs(bytes);
    }

    /**
     * {@link #verification(byte[])} of the string's chars as bytes, when they are all ASCII; for
     * any other string a refusal for {@link Verification.Failure#NOT_ASCII}.
     *
     * @param signedParams a signed parameter string
     * @return the verification or the refusal
     */
    public Verification verification(String signedParams) {
        Objects.requireNonNull(signedParams, "signedParams");
        final byte[] bytes = asciiBytes(signedParams);
        return bytes == null ? Verification.refused(Verification.Failure.NOT_ASCII) : verification(bytes);
    }

    /**
     * {@link #verify(byte[])} of the string's chars as bytes, when they are all ASCII (as a query
     * is on the wire); false for any other string, since no other string maps to bytes without
     * loss or guesswork.
     *
     * @param signedParams a signed parameter string
     * @return whether it verifies by the exact rule
     */
    public boolean verify(String signedParams) {
        Objects.requireNonNull(signedParams, "signedParams");
        final byte[] bytes = asciiBytes(signedParams);
        return bytes != null && verify(bytes);
    }

    /**
     * {@link #verifyingKey(byte[])} of the string's chars as bytes, when they are all ASCII; empty
     * for any other string.
     *
     * @param signedParams a signed parameter string
     * @return the key's label, or empty
     */
    public Optional<String> verifyingKey(String signedParams) {
        Objects.requireNonNull(signedParams, "signedParams");
        final byte[] bytes = asciiBytes(signedParams);
        return bytes == null ? Optional.empty() : verifyingKey(bytes);
    }

    /**
     * {@link #verifyStrict(byte[])} of the string's chars as bytes, when they are all ASCII (as a
     * query is on the wire); false for any other string.
     *
     * @param signedParams a signed parameter string
     * @return whether it verifies strictly
     */
    public boolean verifyStrict(String signedParams) {
        Objects.requireNonNull(signedParams, "signedParams");
        final byte[] bytes = asciiBytes(signedParams);
        return bytes != null && verifyStrict(bytes);
    }

    /** "SignatureVerifier" and the labels of its keys, newest first; never a key byte. */
    @Override
    public String toString() {
        return "SignatureVerifier" + ring.labels();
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

    private byte[] signed(byte[] params, byte[] key) {
        final byte[] hex = signatureHex(canonical(params, params.length), key, scratch.get());
        final byte[] out =
                new byte[checkedArrayLength((long) params.length + MARKER.length + HEX_LENGTH)];
        System.arraycopy(params, 0, out, 0, params.length);
        System.arraycopy(MARKER, 0, out, params.length, MARKER.length);
        System.arraycopy(hex, 0, out, params.length + MARKER.length, HEX_LENGTH);
        return out;
    }

    // The index of the newest key under which the string verifies by the exact rule, or -1.
    private int verifyingKeyIndex(byte[] signedParams) {
        final VerifierScratch s = scratch.get();
        final int marker = signatureMarker(signedParams, s.given);
        if (marker < 0) return -1;
        final byte[] canonical = canonical(signedParams, marker);
        s.md5.update(canonical);
        return matchingKey(s, canonical, signedParams, marker, 0);
    }

    // The count of pairs when the string verifies strictly, with their spans left in s.spans and
    // the index of the key that verified it in s.keyIndex; else why not (below 0). Everything
    // structural is checked before the digest.
    private int verifyStrictly(byte[] signedParams, VerifierScratch s) {
        final int marker = signatureMarker(signedParams, s.given);
        if (marker < 0) return NO_SIGNATURE;
        final int count = StrictForm.parse(signedParams, marker, s.spans);
        if (count < 0) return count == StrictForm.NOT_NORMAL_FORM ? NOT_NORMAL_FORM : NOT_STRICT_FORM;
        StrictForm.digestCanonical(signedParams, marker, s.spans, count, s.md5, s.chunk);
        final int key = matchingKey(s, null, signedParams, marker, count);
        if (key < 0) return SIGNATURE_MISMATCH;
        s.keyIndex = key;
        return count;
    }

    // The index of the first key, newest first, under which the canonical string that s.md5 has
    // taken in has the signature s.given, or -1. The canonical string is `canonical`, or, when
    // that is null, the one of text[0, marker) in strict form, parsed into s.spans (`count`
    // pairs; as long as the text, being its segments in another order). For each later key it is
    // digested again, or, when it is long, taken from a copy of the MD5 state made before the
    // first key.
    private int matchingKey(VerifierScratch s, byte[] canonical, byte[] text, int marker, int count) {
        final int keys = ring.size();
        final int canonicalLength = canonical != null ? canonical.length : marker;
        final MessageDigest state = keys > 1 && canonicalLength >= COPY_STATE_FROM ? copyOf(s.md5) : null;
        if (signatureMatches(s.md5, ring.key(0), s)) return 0;
        for (int k = 1; k < keys; ++k) {
            final MessageDigest md5;
            if (state == null) {
                if (canonical != null) {
                    s.md5.update(canonical);
                } else {
                    StrictForm.digestCanonical(text, marker, s.spans, count, s.md5, s.chunk);
                }
                md5 = s.md5;
            } else {
                md5 = k + 1 < keys ? copyOf(state) : state;
            }
            if (signatureMatches(md5, ring.key(k), s)) return k;
        }
        return -1;
    }

    // A copy of the digest's state, or null when the provider's MD5 cannot be copied (then the
    // canonical string is digested again).
    private static MessageDigest copyOf(MessageDigest md5) {
        try {
            return (MessageDigest) md5.clone();
        } catch (CloneNotSupportedException e) {
            return null;
        }
    }

    // The signed pairs of a string that verified strictly, from its spans.
    private static List<SignedPair> pairs(byte[] signedParams, StrictForm.Spans spans, int count) {
        final int marker = signedParams.length - MARKER.length - HEX_LENGTH;
        final SignedPair[] pairs = new SignedPair[count];
        for (int i = 0; i < count; ++i) {
            pairs[i] = new SignedPair(signedParams, spans.start[i], spans.equals[i],
                    spans.equals[i] + 1, spans.segmentEnd(i, count, marker));
        }
        return List.of(pairs);
    }

    // Where the last "&SIGN=" starts, when exactly 32 lower-case hex digits follow it, with the
    // 16 bytes they spell written to given; else -1. Hex digits hold no "&", so that marker can
    // only stand 38 bytes before the end.
    private static int signatureMarker(byte[] signedParams, byte[] given) {
        final int marker = signedParams.length - MARKER.length - HEX_LENGTH;
        if (marker < 0) return -1;
        for (int k = 0; k < MARKER.length; ++k) {
            if (signedParams[marker + k] != MARKER[k]) return -1;
        }
        final int hexStart = marker + MARKER.length;
        for (int i = 0; i < given.length; ++i) {
            final int high = lowerHexValue(signedParams[hexStart + 2 * i]);
            final int low = lowerHexValue(signedParams[hexStart + 2 * i + 1]);
            if ((high | low) < 0) return -1;
            given[i] = (byte) (high << 4 | low);
        }
        return marker;
    }

    // The value of a lower-case hex digit, or -1.
    private static int lowerHexValue(byte b) {
        if (b >= '0' && b <= '9') return b - '0';
        if (b >= 'a' && b <= 'f') return b - 'a' + 10;
        return -1;
    }

    // Whether the signature's bytes (s.given) are the digest of the canonical string that md5 has
    // taken in and the key, compared in constant time: all 16 bytes are looked at, whatever the
    // first difference.
    private static boolean signatureMatches(MessageDigest md5, byte[] key, VerifierScratch s) {
        s.finishDigest(md5, key);
        int difference = 0;
        for (int i = 0; i < s.digest.length; ++i) difference |= s.digest[i] ^ s.given[i];
        return difference == 0;
    }

    // The 32 lower-case hex digits of MD5(canonical + key).
    private static byte[] signatureHex(byte[] canonical, byte[] key, VerifierScratch s) {
        s.md5.update(canonical);
        s.finishDigest(s.md5, key);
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
