package com.ruxo.sales.server;

import java.nio.ByteBuffer;
import java.util.HashSet;
import java.util.Set;

/**
 * The strict form of a parameter string: the shape in which no other string with the same
 * signature is read differently by a parser that splits at "&amp;" and the first "=", decodes
 * keys and values by form rules and reads them as UTF-8, whether it takes a key's first value,
 * its last, or all of them.
 *
 * <p>A string is in strict form when it is the empty string, or when:
 *
 * <ol>
 *   <li>it is in normal form: "&amp;"-separated segments, each non-empty, each holding exactly one
 *       "=" with a non-empty key before it (so the tokenizer drops nothing, and the canonical
 *       string holds exactly the request's pairs);
 *   <li>every key decodes: each "%" in it starts a well-formed escape ("%" and two hex digits),
 *       and the decoded bytes ("+" read as a space) are well-formed UTF-8;
 *   <li>no two keys decode to the same bytes, so no key repeats in any spelling (the order of a
 *       repeated key's pairs is not part of what is signed);
 *   <li>no key decodes to "SIGN", the name of the signature's own pair.
 * </ol>
 *
 * Values are not restricted: their bytes are signed exactly, whatever they spell.
 */
final class StrictForm {
    private static final byte[] SIGN = {'S', 'I', 'G', 'N'};

    private StrictForm() {}

    /** The pairs of text[0, length), in request order, when it is in strict form; else null. */
    static Pairs parse(byte[] text, int length) {
        final Pairs pairs = Pairs.empty(text, length);
        if (length == 0) return pairs;
        boolean anyEncodedKey = false;
        int segmentStart = 0;
        int equalsAt = -1;
        for (int i = 0; i <= length; ++i) {
            final byte b = i < length ? text[i] : (byte) '&';
            if (b == '&') {
                if (equalsAt <= segmentStart) return null; // no "=", or an empty key
                if (!keyDecodes(text, segmentStart, equalsAt)) return null;
                anyEncodedKey |= FormDecoding.isEncoded(text, segmentStart, equalsAt);
                pairs.add(segmentStart, equalsAt, equalsAt + 1, i);
                segmentStart = i + 1;
                equalsAt = -1;
            } else if (b == '=') {
                if (equalsAt >= segmentStart) return null; // a second "="
                equalsAt = i;
            }
        }
        return keysDistinct(pairs, anyEncodedKey) ? pairs : null;
    }

    // Whether text[from, to) decodes to well-formed UTF-8 with well-formed escapes.
    private static boolean keyDecodes(byte[] text, int from, int to) {
        boolean ascii = true;
        for (int i = from; i < to && ascii; ++i) {
            ascii = text[i] >= 0 && text[i] != '%';
        }
        if (ascii) return true; // "+" becomes a space, every other byte stands for itself
        final byte[] decoded = FormDecoding.decodeStrictly(text, from, to);
        return decoded != null && Utf8.isWellFormed(decoded);
    }

    // Whether the keys decode to distinct byte strings, none of them "SIGN".
    private static boolean keysDistinct(Pairs pairs, boolean anyEncodedKey) {
        final Set<ByteBuffer> seen = new HashSet<>(pairs.count * 2);
        for (int i = 0; i < pairs.count; ++i) {
            final int from = pairs.keyStart[i], to = pairs.keyEnd[i];
            final ByteBuffer key = anyEncodedKey && FormDecoding.isEncoded(pairs.text, from, to)
                    ? ByteBuffer.wrap(FormDecoding.decodeStrictly(pairs.text, from, to))
                    : ByteBuffer.wrap(pairs.text, from, to - from);
            if (key.equals(ByteBuffer.wrap(SIGN)) || !seen.add(key)) return false;
        }
        return true;
    }
}
