package com.ruxo.sales.server;

import java.nio.charset.StandardCharsets;
import java.util.Arrays;

/**
 * One pair of a strictly verified request, as sent and as decoded.
 *
 * <p>Decoding follows form rules: "+" is a space and "%" with two hex digits is the byte they
 * spell. A key always decodes to well-formed UTF-8 (strict verification requires it). A value's
 * bytes are signed exactly, whatever they spell: in a value, a "%" that starts no well-formed
 * escape stands for itself, and {@link #value()} reads bytes that are not UTF-8 as U+FFFD, so use
 * {@link #valueBytes()} where a value may carry other bytes.
 *
 * <p>Immutable; the byte[] accessors return copies.
 */
public final class SignedPair {
    private final String name;
    private final String value;
    private final byte[] valueBytes;
    private final byte[] rawName;
    private final byte[] rawValue;

    SignedPair(byte[] text, int keyStart, int keyEnd, int valueStart, int valueEnd) {
        this.rawName = Arrays.copyOfRange(text, keyStart, keyEnd);
        this.rawValue = Arrays.copyOfRange(text, valueStart, valueEnd);
        this.name = Utf8.decode(FormDecoding.decodeLeniently(rawName, 0, rawName.length));
        this.valueBytes = FormDecoding.decodeLeniently(rawValue, 0, rawValue.length);
        this.value = Utf8.decode(valueBytes);
    }

    /**
     * The decoded key.
     *
     * @return the key, decoded as UTF-8
     */
    public String name() {
        return name;
    }

    /**
     * The decoded value.
     *
     * @return the value, with U+FFFD for bytes that are not UTF-8
     */
    public String value() {
        return value;
    }

    /**
     * The value's decoded bytes, exactly.
     *
     * @return a copy
     */
    public byte[] valueBytes() {
        return valueBytes.clone();
    }

    /**
     * The key exactly as sent, still encoded.
     *
     * @return a copy
     */
    public byte[] rawName() {
        return rawName.clone();
    }

    /**
     * The value exactly as sent, still encoded.
     *
     * @return a copy
     */
    public byte[] rawValue() {
        return rawValue.clone();
    }

    /** The pair as sent: key "=" value, the raw bytes shown one char per byte. */
    @Override
    public String toString() {
        return new String(rawName, StandardCharsets.ISO_8859_1) + "="
                + new String(rawValue, StandardCharsets.ISO_8859_1);
    }
}
