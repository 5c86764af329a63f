package com.ruxo.sales.server;

import java.nio.charset.StandardCharsets;
import java.util.List;

/**
 * Verified pairs as one line of JSON for the command line: an object of the decoded keys and
 * values in request order, written in ASCII alone ('"', '\' and control characters escaped, and
 * every character above U+007E as \\u and four lower-case hex digits, a UTF-16 unit), so the line
 * reads the same under any locale and holds no byte that a terminal or a shell takes specially.
 */
final class ParametersJson {
    private static final char[] HEX = "0123456789abcdef".toCharArray();

    private ParametersJson() {}

    static byte[] of(List<SignedPair> pairs) {
        final StringBuilder out = new StringBuilder("{");
        for (SignedPair pair : pairs) {
            if (out.length() > 1) out.append(',');
            string(out, pair.name());
            out.append(':');
            string(out, pair.value());
        }
        return out.append('}').toString().getBytes(StandardCharsets.US_ASCII);
    }

    private static void string(StringBuilder out, String s) {
        out.append('"');
        for (int i = 0; i < s.length(); ++i) {
            final char c = s.charAt(i);
            if (c == '"' || c == '\\') {
                out.append('\\').append(c);
            } else if (c >= 0x20 && c < 0x7F) {
                out.append(c);
            } else {
                out.append("\\u").append(HEX[c >> 12]).append(HEX[(c >> 8) & 0xF])
                        .append(HEX[(c >> 4) & 0xF]).append(HEX[c & 0xF]);
            }
        }
        out.append('"');
    }
}
