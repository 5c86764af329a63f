package com.ruxo.sales.http;

import java.io.IOException;
import java.nio.charset.StandardCharsets;

/**
 * Brings a request's encoded path and query to the normal form that the signature filter accepts,
 * the form in which every container and proxy that keeps the request line reads them alike.
 *
 * <p>Both are rewritten without changing what they decode to: an escape of an unreserved character
 * (A-Z a-z 0-9 "-" "." "_" "~") becomes the character, the hex digits of every other escape become
 * upper case, and each character that RFC 3986 does not allow in that part is percent-encoded as
 * UTF-8 (in a query, also "'", which OkHttp would otherwise re-encode). A "%" that starts no escape
 * of two hex digits is written as %25 in a query, where it decodes to itself.
 *
 * <p>A path must start with "/" and have no ";", no backslash and no "%" that starts no escape,
 * and once rewritten no empty segment other than a final one, no "." or ".." segment (nor one
 * spelled with %2E), and none of the escapes %2F, %5C, %00 and %25, since containers and proxies
 * split, resolve, cut or reject those differently. In both, each run of escapes must spell
 * well-formed UTF-8 (no overlong form, no surrogate, nothing above U+10FFFF, no lone or missing
 * continuation byte), which the server requires. The messages name the offset and the character,
 * never the path or the query.
 */
final class NormalForm {
    private NormalForm() {}

    /** True for the unreserved characters of RFC 3986 (A-Z a-z 0-9 "-" "." "_" "~"). */
    static boolean isUnreserved(int c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
                || c == '-' || c == '.' || c == '_' || c == '~';
    }

    /**
     * The path in normal form.
     *
     * @throws IOException when it cannot be brought to it, saying why
     */
    static String path(String encodedPath) throws IOException {
        if (!encodedPath.startsWith("/")) throw new IOException("the path does not start with \"/\"");
        for (int i = 0; i < encodedPath.length(); ++i) {
            final char c = encodedPath.charAt(i);
            if (c == ';' || c == '\\') {
                throw new IOException(
                        "the path has a \"" + c + "\" at offset " + i
                                + ", which containers read in different ways; the server refuses it");
            }
            if (c == '%' && escapedByte(encodedPath, i) < 0) {
                throw new IOException(
                        "the path has a \"%\" that starts no escape of two hex digits at offset " + i);
            }
        }
        final String path = rewrite(encodedPath, false);
        checkSegments(path);
        checkUtf8(path, "path");
        return path;
    }

    /**
     * The query in normal form.
     *
     * @throws IOException when its escapes do not spell UTF-8, saying where
     */
    static String query(String encodedQuery) throws IOException {
        final String query = rewrite(encodedQuery, true);
        checkUtf8(query, "query");
        return query;
    }

    // Each run of escapes in text (in normal form) is well-formed UTF-8, by the ranges of Unicode's
    // table 3-7: a lead byte tells how many continuation bytes follow, and the range of the first.
    private static void checkUtf8(String text, String part) throws IOException {
        int awaited = 0, low = 0x80, high = 0xBF, sequenceStart = 0;
        for (int i = 0; i <= text.length(); ++i) {
            final int b = i < text.length() && text.charAt(i) == '%' ? escapedByte(text, i) : -1;
            if (awaited > 0) {
                if (b < low || b > high) throw notUtf8(part, sequenceStart);
                --awaited;
                low = 0x80;
                high = 0xBF;
            } else if (b >= 0x80) {
                sequenceStart = i;
                if (b >= 0xC2 && b <= 0xDF) {
                    awaited = 1;
                } else if (b >= 0xE0 && b <= 0xEF) {
                    awaited = 2;
                    if (b == 0xE0) low = 0xA0; // no overlong form
                    if (b == 0xED) high = 0x9F; // no surrogate
                } else if (b >= 0xF0 && b <= 0xF4) {
                    awaited = 3;
                    if (b == 0xF0) low = 0x90; // no overlong form
                    if (b == 0xF4) high = 0x8F; // nothing above U+10FFFF
                } else {
                    throw notUtf8(part, i); // a continuation byte without a lead, C0, C1 or F5-FF
                }
            }
            if (b >= 0) i += 2;
        }
    }

    private static IOException notUtf8(String part, int offset) {
        return new IOException(
                "the " + part + " has escapes at offset " + offset + " that do not spell UTF-8;"
                        + " the server refuses them");
    }

    // The text with unreserved escapes decoded, other escapes' hex digits in upper case, a "%" that
    // starts no escape as %25, and each character that the part may not hold as it is escaped.
    private static String rewrite(String text, boolean query) {
        final StringBuilder out = new StringBuilder(text.length() + 8);
        for (int i = 0; i < text.length(); ) {
            final char c = text.charAt(i);
            if (c == '%') {
                final int b = escapedByte(text, i);
                if (b < 0) {
                    Hex.appendEscape(out, '%');
                    ++i;
                } else {
                    appendDecodedOrEscape(out, b);
                    i += 3;
                }
            } else if (keepsAsIs(c, query)) {
                out.append(c);
                ++i;
            } else {
                i = appendUtf8Escapes(out, text, i);
            }
        }
        return out.toString();
    }

    // A path keeps "/" and its segments' characters; a query also "?" and ";", but not "'", which
    // OkHttp would re-encode.
    private static boolean keepsAsIs(char c, boolean query) {
        if (c == '/') return true;
        if (query && (c == '?' || c == ';')) return true;
        return isPathCharacter(c) && !(query && c == '\'');
    }

    // Unreserved, the sub-delimiters !$&'()*+,= (";" apart) and ":" "@": what a path segment
    // holds as it is.
    private static boolean isPathCharacter(char c) {
        return isUnreserved(c) || "!$&'()*+,=:@".indexOf(c) >= 0;
    }

    // The byte of the escape "%XX" at i, or -1 when none starts there.
    private static int escapedByte(String s, int i) {
        if (i + 2 >= s.length()) return -1;
        final int high = Hex.digit(s.charAt(i + 1));
        final int low = Hex.digit(s.charAt(i + 2));
        return high < 0 || low < 0 ? -1 : high * 16 + low;
    }

    private static void appendDecodedOrEscape(StringBuilder out, int b) {
        if (isUnreserved(b)) {
            out.append((char) b);
        } else {
            Hex.appendEscape(out, b);
        }
    }

    // Escapes the character (a whole code point) at i as its UTF-8 bytes; returns the next index.
    private static int appendUtf8Escapes(StringBuilder out, String s, int i) {
        final int end = i + Character.charCount(s.codePointAt(i));
        for (byte b : s.substring(i, end).getBytes(StandardCharsets.UTF_8)) Hex.appendEscape(out, b & 0xFF);
        return end;
    }

    private static void checkSegments(String path) throws IOException {
        int start = 1;
        while (start <= path.length()) {
            int end = path.indexOf('/', start);
            if (end < 0) end = path.length();
            final String segment = path.substring(start, end);
            if (segment.isEmpty() && end < path.length()) {
                throw new IOException(
                        "the path has an empty segment (\"//\") at offset " + (start - 1)
                                + ", which containers and proxies merge or keep as they like");
            }
            if (segment.equals(".") || segment.equals("..")) {
                throw new IOException(
                        "the path has a \"" + segment + "\" segment at offset " + start
                                + ", which containers and proxies resolve as they like");
            }
            for (String escape : new String[] {"%2F", "%5C", "%00", "%25"}) {
                final int at = segment.indexOf(escape);
                if (at >= 0) {
                    throw new IOException(
                            "the path has the escape " + escape + " at offset " + (start + at)
                                    + ", which containers and HTTP/2 servers reject or decode;"
                                    + " the server refuses it");
                }
            }
            start = end + 1;
        }
    }
}
