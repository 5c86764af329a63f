package com.ruxo.sales.server;

import java.util.Arrays;
import java.util.Collections;
import java.util.EnumMap;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Objects;
import java.util.Optional;

/**
 * What strict verification of one string came to ({@link SignatureVerifier#verify(byte[])}):
 * verified, with the label of the key that verified it and the signed pairs; or refused, with the
 * reason. Immutable and thread-safe; {@link #toString()} shows the label or the reason and the
 * count of pairs, never a pair, the signature or a key byte.
 *
 * <p>A verified one holds its own copy of the signed pairs' bytes, so a caller may reuse the array
 * it verified; the pairs are decoded from that copy when {@link #pairs()} or {@link
 * #parameters()} is first called, so that a caller who needs only the answer pays for no
 * decoding.
 */
public final class Verification {
    /** Why a string did not verify strictly, in the order in which the reasons are tried. */
    public enum Failure {
        /** A String argument holds a char above U+007F, so it stands for no bytes on the wire. */
        NOT_ASCII("not ASCII"),
        /** No final "&amp;SIGN=" followed by exactly 32 lower-case hex digits. */
        NO_SIGNATURE("no SIGN"),
        /** The part before the signature is not in normal form ({@link ParameterForms#isNormalForm}). */
        NOT_NORMAL_FORM("not normal form"),
        /**
         * The part before the signature is in normal form but not in strict form: a key that does
         * not decode to UTF-8, two keys that decode alike, or a key SIGN ({@link
         * ParameterForms#isStrictForm}).
         */
        NOT_STRICT_FORM("not the strict form"),
        /** The string is well formed, but no key of the verifier signed it. */
        SIGNATURE_MISMATCH("the signature does not match");

        private final String description;

        Failure(String description) {
            this.description = description;
        }

        /**
         * A few words for a log line.
         *
         * @return e.g. "no SIGN"
         */
        public String description() {
            return description;
        }
    }

    private static final Map<Failure, Verification> REFUSALS = new EnumMap<>(Failure.class);

    static {
        for (Failure failure : Failure.values()) {
            REFUSALS.put(failure, new Verification(null, null, 0, 0, failure));
        }
    }

    private final String keyLabel;
    // The signed part of a verified string, in strict form, is text[0, length) (the result's own
    // array), of `count` pairs.
    private final byte[] text;
    private final int length;
    private final int count;
    private final Failure failure;
    // The pairs decoded from the text, made on first use: an immutable list, so that a thread
    // that sees it sees it whole.
    private volatile List<SignedPair> pairs;

    private Verification(String keyLabel, byte[] text, int length, int count, Failure failure) {
        this.keyLabel = keyLabel;
        this.text = text;
        this.length = length;
        this.count = count;
        this.failure = failure;
    }

    /**
     * A verified string: text[0, length) is in strict form and holds `count` pairs. It is copied
     * unless `own`, when the result takes text over (only the part before `length` is ever read).
     */
    static Verification verified(String keyLabel, byte[] text, int length, int count, boolean own) {
        return new Verification(Objects.requireNonNull(keyLabel), own ? text : Arrays.copyOf(text, length),
                length, count, null);
    }

    static Verification refused(Failure failure) {
        return REFUSALS.get(failure);
    }

    /**
     * Whether the string verified strictly.
     *
     * @return true when it did
     */
    public boolean verified() {
        return failure == null;
    }

    /**
     * The label of the key that verified the string.
     *
     * @return the label; empty when the string was refused
     */
    public Optional<String> keyLabel() {
        return Optional.ofNullable(keyLabel);
    }

    /**
     * The signed pairs in request order, without SIGN, each as sent and as decoded (an
     * unmodifiable list, empty for the empty string).
     *
     * @return the pairs; empty when the string was refused
     */
    public Optional<List<SignedPair>> pairs() {
        if (failure != null) return Optional.empty();
        List<SignedPair> decoded = pairs;
        if (decoded == null) {
            decoded = split(text, length, count);
            pairs = decoded;
        }
        return Optional.of(decoded);
    }

    /**
     * The signed pairs' keys and values, decoded by form rules as UTF-8 (see {@link
     * SignedPair#value()}), in request order: an unmodifiable insertion-ordered map, whose keys are
     * distinct since strict form requires it.
     *
     * @return the decoded pairs; empty when the string was refused
     */
    public Optional<Map<String, String>> parameters() {
        return pairs().map(list -> {
            final Map<String, String> map = new LinkedHashMap<>();
            for (SignedPair pair : list) map.put(pair.name(), pair.value());
            return Collections.unmodifiableMap(map);
        });
    }

    /**
     * Why the string was refused.
     *
     * @return the failure; empty when the string verified
     */
    public Optional<Failure> failure() {
        return Optional.ofNullable(failure);
    }

    @Override
    public String toString() {
        return failure == null
                ? "Verification[verified by the key " + keyLabel + ", " + count + " pairs]"
                : "Verification[refused: " + failure.description() + "]";
    }

    // The `count` pairs of text[0, length) in strict form: each segment holds exactly one "=",
    // after its key.
    private static List<SignedPair> split(byte[] text, int length, int count) {
        final SignedPair[] pairs = new SignedPair[count];
        int start = 0;
        for (int i = 0; i < count; ++i) {
            int equals = start;
            while (text[equals] != '=') ++equals;
            int end = equals + 1;
            while (end < length && text[end] != '&') ++end;
            pairs[i] = new SignedPair(text, start, equals, equals + 1, end);
            start = end + 1;
        }
        return List.of(pairs);
    }
}
