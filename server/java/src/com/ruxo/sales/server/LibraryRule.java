package com.ruxo.sales.server;

import java.util.Objects;
import java.util.Optional;

/**
 * The native library's own rule, exactly: the canonical string it signs, and verification that
 * accepts every string whose signature fits, whatever its form. For diagnostics and the command
 * line, to tell what the library would say of a string; a server checks requests with {@link
 * SignatureVerifier#verify(byte[])}.
 *
 * <p>This rule lets through strings that a parser reads otherwise than the app signed them: the
 * tokenizer drops bytes, pairs may stand in any order, the order of a repeated key's values is not
 * signed, and two spellings of one key are two keys to the signature (see {@link
 * SignatureVerifier}). Whoever acts on a string that only this rule accepts must act only on the
 * pairs of its {@link #canonical(byte[]) canonical string}, and even then the order of a repeated
 * key's values and the spelling of keys are not what the app signed.
 *
 * <p>Every method throws NullPointerException for a null argument; the verifying ones answer no
 * (false, or an empty Optional) for anything malformed and throw nothing else.
 */
public final class LibraryRule {
    private LibraryRule() {}

    /**
     * The canonical string of `parameters`: its pairs, cut by the library's tokenizer, ordered by
     * key as the library's exchange procedure leaves them, and joined with "&amp;" and "=";
     * without the key. OutOfMemoryError when it would not fit a Java array.
     *
     * @param parameters a parameter string
     * @return a new array
     */
    public static byte[] canonical(byte[] parameters) {
        Objects.requireNonNull(parameters, "parameters");
        return SignatureVerifier.canonical(parameters, parameters.length);
    }

    /**
     * True only for exactly what {@link SignatureVerifier#sign(byte[])} (or {@link
     * SignatureVerifier#signWith(String, byte[])} under any key of `verifier`) returns for the
     * part before the last "&amp;SIGN=": that marker must be followed by exactly 32 lower-case hex
     * digits and nothing more, and they are compared in constant time. Anything malformed gives
     * false.
     *
     * @param verifier the keys to verify with
     * @param signedText a signed parameter string
     * @return whether it verifies by the exact rule
     */
    public static boolean verify(SignatureVerifier verifier, byte[] signedText) {
        return verifyingKey(verifier, signedText).isPresent();
    }

    /**
     * The label of the key of `verifier` under which {@link #verify(SignatureVerifier, byte[])}
     * holds (the newest, when several would); empty when it does not.
     *
     * @param verifier the keys to verify with
     * @param signedText a signed parameter string
     * @return the key's label, or empty
     */
    public static Optional<String> verifyingKey(SignatureVerifier verifier, byte[] signedText) {
        Objects.requireNonNull(verifier, "verifier");
        Objects.requireNonNull(signedText, "signedText");
        return Optional.ofNullable(verifier.exactVerifyingKey(signedText));
    }
}
