package com.ruxo.sales.http;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.charset.CharacterCodingException;
import java.nio.charset.CodingErrorAction;
import java.nio.charset.StandardCharsets;
import java.util.HashSet;
import java.util.Set;

/**
 * Checks an application's own parameter text (an encoded query, or a form body) before it is
 * signed, against the rule the server's strict check applies, so that a request it would refuse
 * fails on the phone with a message that says why.
 *
 * <p>The text must be pure ASCII without a 0x00 byte (the library signs U+0000 as C0 80, so such
 * a byte can never verify), and either empty or "&amp;"-separated segments that each hold exactly
 * one "=" after a non-empty key. Keys are decoded by form rules ("+" is a space, %XX a byte); each
 * must decode to valid UTF-8, be distinct from the others, and not be "SIGN" or one of the bound
 * parameters' names. Values are not checked. Messages name keys, never values.
 */
final class ApplicationParameters {
    private ApplicationParameters() {}

    /**
     * Returns normally when {@code text} may be signed as it stands.
     *
     * @param where what the text is, for the message (e.g. "the query")
     * @throws IOException saying what is wrong
     */
    static void check(String text, String where) throws IOException {
        for (int i = 0; i < text.length(); ++i) {
            final char c = text.charAt(i);
            if (c == 0 || c >= 0x80) {
                throw new IOException(
                        where + " holds " + (c == 0 ? "a 0x00 byte" : "a character that is not ASCII")
                                + " at offset " + i + "; only percent-encoded text can be signed");
            }
        }
        if (text.isEmpty()) return;
        final Set<String> names = new HashSet<>();
        int segmentStart = 0;
        while (segmentStart <= text.length()) {
            int end = text.indexOf('&', segmentStart);
            if (end < 0) end = text.length();
            final int equals = text.indexOf('=', segmentStart);
            if (end == segmentStart) {
                throw new IOException(where + " has an empty pair at offset " + segmentStart);
            }
            if (equals < 0 || equals >= end || text.lastIndexOf('=', end - 1) != equals) {
                throw new IOException(
                        where + " has a pair at offset " + segmentStart
                                + " without exactly one \"=\"; write each pair as key=value");
            }
            if (equals == segmentStart) {
                throw new IOException(where + " has a pair with an empty key at offset " + segmentStart);
            }
            final String raw = text.substring(segmentStart, equals);
            final String name = decodedName(raw, where);
            if (BoundParameters.isReserved(name)) {
                throw new IOException(where + " uses the reserved name \"" + raw + "\"");
            }
            if (!names.add(name)) {
                throw new IOException(
                        where + " names \"" + raw + "\" twice; each key may appear once");
            }
            segmentStart = end + 1;
        }
    }

    // The key decoded by form rules, as UTF-8. An ASCII key without "+" or "%" is itself.
    private static String decodedName(String raw, String where) throws IOException {
        if (raw.indexOf('%') < 0 && raw.indexOf('+') < 0) return raw;
        final ByteArrayOutputStream bytes = new ByteArrayOutputStream(raw.length());
        for (int i = 0; i < raw.length(); ++i) {
            final char c = raw.charAt(i);
            if (c == '+') {
                bytes.write(' ');
            } else if (c != '%') {
                bytes.write(c);
            } else {
                final int high = i + 2 < raw.length() ? Character.digit(raw.charAt(i + 1), 16) : -1;
                final int low = high >= 0 ? Character.digit(raw.charAt(i + 2), 16) : -1;
                if (low < 0) {
                    throw new IOException(
                            where + " has a key with a \"%\" that is not followed by two hex digits: \""
                                    + raw + "\"");
                }
                bytes.write(high * 16 + low);
                i += 2;
            }
        }
        try {
            return StandardCharsets.UTF_8
                    .newDecoder()
                    .onMalformedInput(CodingErrorAction.REPORT)
                    .onUnmappableCharacter(CodingErrorAction.REPORT)
                    .decode(ByteBuffer.wrap(bytes.toByteArray()))
                    .toString();
        } catch (CharacterCodingException e) {
            throw new IOException(where + " has a key that does not decode to UTF-8: \"" + raw + "\"");
        }
    }
}
