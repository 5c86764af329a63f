package com.ruxo.sales.server;

import java.io.IOException;
import java.nio.file.Path;
import java.security.MessageDigest;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.Objects;
import java.util.logging.Logger;

/**
 * Signing keys, each with a label, newest first: what a {@link SignatureVerifier} verifies
 * against while a key is being rotated. The newest key signs; every key verifies, and the result
 * names the label of the key that matched, so that a team can watch an old key's share of the
 * traffic fall before it retires that key.
 *
 * <pre>
 * KeyRing ring = KeyRing.builder()
 *         .addKeyFile("2027-01", Paths.get("/etc/orders/signing-2027-01.key"))   // newest
 *         .addKeyFile("2025-06", Paths.get("/etc/orders/signing-2025-06.key"))
 *         .build();
 * </pre>
 *
 * <p>A label is 1 to 64 characters of {@code A-Z a-z 0-9 . _ : -}, and no two keys of a ring share
 * a label. Keys follow {@link SignatureVerifier#SignatureVerifier(byte[])}'s rules (28 bytes, no
 * 0x00 or 0xFF byte), and no two keys of a ring are the same bytes. A ring holds at least one key.
 *
 * <p>A ring is immutable and thread-safe. It holds its own copies of the keys and hands none of
 * them back: no method returns a key byte, and {@link #toString()} shows the labels alone. Every
 * method throws NullPointerException for a null argument.
 */
public final class KeyRing {
    private static final int MAX_LABEL_LENGTH = 64;

    private final List<String> labels;
    private final byte[][] keys;

    private KeyRing(List<String> labels, byte[][] keys) {
        this.labels = Collections.unmodifiableList(new ArrayList<>(labels));
        this.keys = keys;
    }

    /**
     * A builder of an empty ring.
     *
     * @return a new builder
     */
    public static Builder builder() {
        return new Builder();
    }

    /**
     * The labels, newest first.
     *
     * @return an unmodifiable list
     */
    public List<String> labels() {
        return labels;
    }

    /**
     * How many keys the ring holds.
     *
     * @return at least one
     */
    public int size() {
        return keys.length;
    }

    /** "KeyRing[" and the labels, newest first; never a key byte. */
    @Override
    public String toString() {
        return "KeyRing" + labels;
    }

    // The key at `index`, newest first: the ring's own array, for the verifier in this package,
    // which never changes it nor hands it out.
    byte[] key(int index) {
        return keys[index];
    }

    /**
     * Collects labelled keys in order, newest first, and checks each as it comes. Not thread-safe;
     * each {@link #build()} makes a ring of the keys added so far.
     */
    public static final class Builder {
        private final List<String> labels = new ArrayList<>();
        private final List<byte[]> keys = new ArrayList<>();

        private Builder() {}

        /**
         * Adds a copy of `key` under `label`, after the keys added before it (which are newer).
         * IllegalArgumentException when the label is not 1 to 64 of {@code A-Z a-z 0-9 . _ : -},
         * when a key added before has that label or the same bytes, or when the key breaks
         * {@link SignatureVerifier#SignatureVerifier(byte[])}'s rules. Messages name the labels,
         * lengths and offsets, never a key byte. The caller's array is not changed or kept.
         *
         * @param label the key's label
         * @param key the 28 key bytes
         * @return this builder
         */
        public Builder add(String label, byte[] key) {
            Objects.requireNonNull(key, "key");
            checkLabel(label);
            return adopt(label, key.clone(), "the signing key labelled " + label);
        }

        /**
         * Adds the key in the file at `path` under `label`, read as {@link
         * SignatureVerifier#fromKeyFile(Path)} reads it: the same checks, messages and warning.
         * IOException, naming the file and why (never a key byte), when the file cannot be read
         * or holds no valid key; IllegalArgumentException as for {@link #add}. The array the file
         * is read into becomes the ring's own copy of the key, so no other copy is left; a refused
         * key's bytes are wiped at once.
         *
         * @param label the key's label
         * @param path the key file
         * @return this builder
         * @throws IOException when the file cannot be read or holds no valid key
         */
        public Builder addKeyFile(String label, Path path) throws IOException {
            Objects.requireNonNull(path, "path");
            checkLabel(label);
            return adopt(label, readKeyFile(path), "the signing key labelled " + label);
        }

        /**
         * A ring of the keys added so far, in the order they were added. IllegalStateException
         * when none was.
         *
         * @return a new ring
         */
        public KeyRing build() {
            if (keys.isEmpty()) throw new IllegalStateException("a key ring holds at least one key");
            return new KeyRing(labels, keys.toArray(new byte[0][]));
        }

        // Adds `key`, which the builder holds from then on, after checking it and its label (a
        // valid one) against the ring's rules; `what` names the key in messages. A refused key is
        // wiped.
        Builder adopt(String label, byte[] key, String what) {
            try {
                checkKey(key, what);
                for (int i = 0; i < labels.size(); ++i) {
                    if (labels.get(i).equals(label)) {
                        throw new IllegalArgumentException("the key label " + label + " is given twice");
                    }
                    if (MessageDigest.isEqual(keys.get(i), key)) {
                        throw new IllegalArgumentException(
                                "the key labelled " + label + " is the same as the key labelled "
                                        + labels.get(i) + "; each key of a ring is a different key");
                    }
                }
            } catch (RuntimeException e) {
                Arrays.fill(key, (byte) 0);
                throw e;
            }
            labels.add(label);
            keys.add(key);
            return this;
        }
    }

    // The key file's bytes; its warning goes to SignatureVerifier's logger.
    private static byte[] readKeyFile(Path path) throws IOException {
        try {
            return KeyFile.read(path, path.toString(),
                    Logger.getLogger(SignatureVerifier.class.getName())::warning);
        } catch (KeyFile.Refused e) {
            throw new IOException(e.getMessage());
        }
    }

    // IllegalArgumentException unless the label is 1 to 64 of A-Z a-z 0-9 . _ : -. The message
    // shows no character of a refused label, which may be anything the caller mixed up.
    private static void checkLabel(String label) {
        Objects.requireNonNull(label, "label");
        if (label.isEmpty() || label.length() > MAX_LABEL_LENGTH) {
            throw new IllegalArgumentException(
                    "a key label is 1 to 64 characters; this one has " + label.length());
        }
        for (int i = 0; i < label.length(); ++i) {
            final char c = label.charAt(i);
            final boolean allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')
                    || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == ':' || c == '-';
            if (!allowed) {
                throw new IllegalArgumentException("a key label is made of A-Z a-z 0-9 . _ : -;"
                        + " this one has another character at index " + i);
            }
        }
    }

    /**
     * IllegalArgumentException unless key is 28 bytes with no 0x00 or 0xFF byte (the rules of the
     * client's build); the message starts with `what` and names the length or the offset, never a
     * key byte.
     */
    static void checkKey(byte[] key, String what) {
        if (key.length != SignatureVerifier.KEY_LENGTH) {
            throw new IllegalArgumentException(what + " is exactly 28 bytes; this one has " + key.length);
        }
        for (int i = 0; i < key.length; ++i) {
            if (key[i] == 0) {
                throw new IllegalArgumentException(
                        what + " has a 0x00 byte at offset " + i + "; key bytes must not be zero");
            }
            if (key[i] == (byte) 0xFF) {
                throw new IllegalArgumentException(
                        what + " has a 0xFF byte at offset " + i
                                + "; the client's build refuses such a byte");
            }
        }
    }
}
