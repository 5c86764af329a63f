package com.ruxo.sales.server;

import java.util.EnumMap;
import java.util.List;
import java.util.Map;
import java.util.Objects;
import java.util.Optional;

/**
 * What strict verification of one string came to ({@link SignatureVerifier#verification(byte[])}):
 * verified, with the label of the key that verified it and the signed pairs; or refused, with the
 * reason. Immutable and thread-safe; {@link #toString()} shows the label or the reason and the
 * count of pairs, never a pair, the signature or a key byte.
 */
public final class Verification {
    /** Why a string did not verify strictly, in the order in which the reasons are tried. */
    public enum Failure {
        /** A String argument holds a char above U+007F, so it stands for no bytes on the wire. */
        NOT_ASCII("not ASCII"),
        /** No final "&amp;SIGN=" followed by exactly 32 lower-case hex digits. */
        NO_SIGNATURE("no SIGN"),
        /** The part before the signature is not in normal form ({@link SignatureVerifier#isNormalForm}). */
        NOT_NORMAL_FORM("not normal form"),
        /**
         * The part before the signature is in normal form but not in strict form: a key that does
         * not decode to UTF-8, two keys that decode alike, or a key SIGN ({@link
         * SignatureVerifier#isStrictForm}).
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
        for (Failure failure : Failure.values()) REFUSALS.put(failure, new Verification(null, null, failure));
    }

    private final String keyLabel;
    private final List<SignedPair> pairs;
    private final Failure failure;

    private Verification(String keyLabel, List<SignedPair> pairs, Failure failure) {
        this.keyLabel = keyLabel;
        this.pairs = pairs;
        this.failure = failure;
    }

    static Verification verified(String keyLabel, List<SignedPair> pairs) {
        return new Verification(Objects.requireNonNull(keyLabel), Objects.requireNonNull(pairs), null);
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
     * The signed pairs in request order, without SIGN, as {@link
     * SignatureVerifier#verifiedPairs(byte[])} gives them (an unmodifiable list, empty for the
     * empty string).
     *
     * @return the pairs; empty when the string was refused
     */
    public Optional<List<SignedPair>> pairs() {
        return Optional.ofNullable(pairs);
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
                ? "Verification[verified by the key " + keyLabel + ", " + pairs.size() + " pairs]"
                : "Verification[refused: " + failure.description() + "]";
    }
}
