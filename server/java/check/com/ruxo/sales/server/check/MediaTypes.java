package com.ruxo.sales.server.check;

/**
 * Whether a request's Content-Type (or Content-Encoding) is the one signed. A Content-Type must be
 * the signed one byte for byte, except for the case of the charset parameter's value, which
 * containers rewrite (Jetty turns {@code charset=utf-8} into {@code charset=UTF-8}); every other
 * spelling of the same media type is refused, since a parser elsewhere may read it otherwise.
 */
final class MediaTypes {
    private MediaTypes() {}

    /**
     * True when {@code header} is {@code signed} byte for byte, but for ASCII case in the value of
     * the charset parameter (whose name is matched without regard to case).
     */
    static boolean sameMediaType(String signed, String header) {
        if (signed.length() != header.length()) return false;
        final int[] charset = charsetValue(signed);
        for (int i = 0; i < signed.length(); ++i) {
            final char a = signed.charAt(i);
            final char b = header.charAt(i);
            if (a == b) continue;
            final boolean inCharset = charset != null && i >= charset[0] && i < charset[1];
            if (!inCharset || lower(a) != lower(b)) return false;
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

    // Where the value of the first charset parameter of a media type starts and ends, without the
    // spaces and tabs around it; null when it has none.
    private static int[] charsetValue(String type) {
        int at = type.indexOf(';');
        while (at >= 0) {
            final int end = type.indexOf(';', at + 1) < 0 ? type.length() : type.indexOf(';', at + 1);
            final int equals = type.indexOf('=', at + 1);
            if (equals > 0 && equals < end && type.substring(at + 1, equals).trim().equalsIgnoreCase("charset")) {
                int from = equals + 1, to = end;
                while (from < to && isSpaceOrTab(type.charAt(from))) ++from;
                while (to > from && isSpaceOrTab(type.charAt(to - 1))) --to;
                return new int[] {from, to};
            }
            at = end < type.length() ? end : -1;
        }
        return null;
    }

    private static boolean isSpaceOrTab(char c) {
        return c == ' ' || c == '\t';
    }

    private static char lower(char c) {
        return c >= 'A' && c <= 'Z' ? (char) (c + ('a' - 'A')) : c;
    }
}
