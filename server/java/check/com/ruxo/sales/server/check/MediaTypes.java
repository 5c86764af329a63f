package com.ruxo.sales.server.check;

import java.util.ArrayList;
import java.util.List;

/**
 * How a request's Content-Type (or Content-Encoding) compares with the one signed.
 *
 * <p>A Content-Type must be the signed value byte for byte, except that the letters of a charset
 * parameter's value may differ in case: charset names are case-insensitive, and Jetty rewrites
 * them ({@code charset=utf-8} arrives as {@code charset=UTF-8}). Any other difference (a space or
 * tab added or removed around ";" or "=", the case of a parameter's name or of the type, quotes,
 * a parameter added, repeated or dropped) is refused: containers parse such spellings
 * differently, and one of them then reads no charset, or another one, where the signer meant
 * this one.
 *
 * <p>A charset parameter is a ";"-separated part after the first whose name, without the spaces
 * and tabs around it, is {@code charset} in any case; its value is what follows the "=", without
 * the spaces and tabs around it and without one pair of double quotes around it. This reading
 * finds every charset a container could find in the same text, and perhaps more.
 */
final class MediaTypes {
    private MediaTypes() {}

    /**
     * True when {@code header} is {@code signed} byte for byte, but for the case of the letters
     * of its charset parameters' values.
     */
    static boolean sameMediaType(String signed, String header) {
        if (signed.length() != header.length()) return false;
        final List<int[]> free = charsetValues(signed);
        int at = 0;
        for (int[] span : free) {
            if (!signed.regionMatches(at, header, at, span[0] - at)) return false;
            for (int i = span[0]; i < span[1]; ++i) {
                if (!sameIgnoringAsciiCase(signed.charAt(i), header.charAt(i))) return false;
            }
            at = span[1];
        }
        return signed.regionMatches(at, header, at, signed.length() - at);
    }

    /** The values of the charset parameters of {@code mediaType}, unquoted, in order. */
    static List<String> charsets(String mediaType) {
        final List<String> out = new ArrayList<>();
        for (int[] span : charsetValues(mediaType)) {
            String value = mediaType.substring(span[0], span[1]);
            if (value.length() >= 2 && value.charAt(0) == '"' && value.charAt(value.length() - 1) == '"') {
                value = value.substring(1, value.length() - 1);
            }
            out.add(value);
        }
        return out;
    }

    /** True when {@code a} and {@code b} are the same but for the case of ASCII letters. */
    static boolean equalIgnoringAsciiCase(String a, String b) {
        if (a.length() != b.length()) return false;
        for (int i = 0; i < a.length(); ++i) {
            if (!sameIgnoringAsciiCase(a.charAt(i), b.charAt(i))) return false;
        }
        return true;
    }

    /** True when {@code a} and {@code b} name the same content codings in the same order. */
    static boolean sameCodings(String a, String b) {
        final String[] x = a.split(",", -1);
        final String[] y = b.split(",", -1);
        if (x.length != y.length) return false;
        for (int i = 0; i < x.length; ++i) {
            if (!x[i].trim().equalsIgnoreCase(y[i].trim())) return false;
        }
        return true;
    }

    // The [start, end) spans of the charset parameters' values (quotes included), in order.
    private static List<int[]> charsetValues(String mediaType) {
        final List<int[]> spans = new ArrayList<>(1);
        int part = mediaType.indexOf(';');
        while (part >= 0) {
            final int start = part + 1;
            final int next = mediaType.indexOf(';', start);
            final int end = next < 0 ? mediaType.length() : next;
            final int equals = mediaType.indexOf('=', start);
            if (equals >= 0 && equals < end) {
                final int nameFrom = skipSpace(mediaType, start, equals);
                final String name = mediaType.substring(nameFrom, trimSpace(mediaType, nameFrom, equals));
                if (equalIgnoringAsciiCase(name, "charset")) {
                    final int from = skipSpace(mediaType, equals + 1, end);
                    spans.add(new int[] {from, trimSpace(mediaType, from, end)});
                }
            }
            part = next;
        }
        return spans;
    }

    // The first index from `from` on, before `to`, that is no space or tab.
    private static int skipSpace(String s, int from, int to) {
        while (from < to && isSpace(s.charAt(from))) ++from;
        return from;
    }

    // The end of [from, to) without the spaces and tabs that end it.
    private static int trimSpace(String s, int from, int to) {
        while (to > from && isSpace(s.charAt(to - 1))) --to;
        return to;
    }

    private static boolean isSpace(char c) {
        return c == ' ' || c == '\t';
    }

    private static boolean sameIgnoringAsciiCase(char a, char b) {
        return a == b || (lowerAscii(a) == lowerAscii(b) && lowerAscii(a) >= 'a' && lowerAscii(a) <= 'z');
    }

    private static char lowerAscii(char c) {
        return c >= 'A' && c <= 'Z' ? (char) (c + ('a' - 'A')) : c;
    }
}
