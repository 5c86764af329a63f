package com.ruxo.sales.server.check;

/**
 * Whether a raw path or query (as on the request line) is in the one spelling that every
 * container, proxy and HTTP/2 server passes on unchanged and dispatches alike, so that the bytes
 * that were signed are the bytes that choose the servlet.
 *
 * <p>Both allow only the characters RFC 3986 allows there, and write every escape with two
 * upper-case hex digits, never for an unreserved character ({@code A-Z a-z 0-9 - . _ ~}), which
 * proxies normalise to the character itself. A path also starts with "/", has no empty segment but
 * a final one ("/a/" is fine, "//a" and "/a//b" are not), no "." or ".." segment, no ";" (path
 * parameters, which containers strip before dispatching), and no escape of "/", "\", "%" or a 0x00
 * byte, which containers decode, refuse or dispatch differently. In both, each run of escapes
 * decodes to well-formed UTF-8 (no overlong form, no surrogate, nothing above U+10FFFF, no lone or
 * missing continuation byte), the one spelling that every decoder reads alike.
 */
final class NormalForm {
    private NormalForm() {}

    /** True when {@code path} is a path in normal form. */
    static boolean isNormalPath(String path) {
        if (path.isEmpty() || path.charAt(0) != '/') return false;
        int segmentStart = 1;
        for (int i = 1; i <= path.length(); ++i) {
            if (i < path.length() && path.charAt(i) != '/') continue;
            final int length = i - segmentStart;
            if (length == 0 && i < path.length()) return false;
            if (length == 1 && path.charAt(segmentStart) == '.') return false;
            if (length == 2 && path.charAt(segmentStart) == '.' && path.charAt(segmentStart + 1) == '.') {
                return false;
            }
            if (!isNormalText(path, segmentStart, i, false)) return false;
            segmentStart = i + 1;
        }
        return true;
    }

    /** True when {@code query} is a query in normal form (the empty query is). */
    static boolean isNormalQuery(String query) {
        return isNormalText(query, 0, query.length(), true);
    }

    // The characters of s[from, to) are allowed in a path segment (or a query), and its escapes are
    // in normal form and spell well-formed UTF-8.
    private static boolean isNormalText(String s, int from, int to, boolean query) {
        final Utf8Escapes utf8 = new Utf8Escapes();
        for (int i = from; i < to; ++i) {
            final char c = s.charAt(i);
            if (c == '%') {
                if (i + 2 >= to) return false;
                final int high = upperHex(s.charAt(i + 1));
                final int low = upperHex(s.charAt(i + 2));
                if (high < 0 || low < 0) return false;
                final int b = high << 4 | low;
                if (isUnreserved(b)) return false;
                if (!query && (b == '/' || b == '\\' || b == '%' || b == 0)) return false;
                if (!utf8.take(b)) return false;
                i += 2;
            } else if (utf8.inSequence() || (!isUnreserved(c) && !isAllowed(c, query))) {
                return false;
            }
        }
        return !utf8.inSequence();
    }

    /**
     * Reads the bytes of a run of escapes one at a time as UTF-8, by the ranges of well-formed
     * sequences (Unicode's table 3-7): a lead byte tells how many continuation bytes follow and
     * the range of the first of them.
     */
    private static final class Utf8Escapes {
        private int awaited;
        private int low = 0x80;
        private int high = 0xBF;

        // False when b cannot stand here.
        boolean take(int b) {
            if (awaited > 0) {
                if (b < low || b > high) return false;
                --awaited;
                low = 0x80;
                high = 0xBF;
                return true;
            }
            if (b < 0x80) return true;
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
                return false; // a continuation byte without a lead, C0, C1 or F5-FF
            }
            return true;
        }

        // True while a sequence awaits a continuation byte: nothing else may come.
        boolean inSequence() {
            return awaited > 0;
        }
    }

    private static boolean isUnreserved(int c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
                || c == '-' || c == '.' || c == '_' || c == '~';
    }

    // The sub-delims, ":" and "@"; a query also allows "/" and "?", and a path segment no ";".
    private static boolean isAllowed(char c, boolean query) {
        switch (c) {
            case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
            case '=': case ':': case '@':
                return true;
            case ';':
            case '/':
            case '?':
                return query;
            default:
                return false;
        }
    }

    private static int upperHex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
}
