package com.ruxo.sales.http;

/**
 * The signed parameters that bind a request to its method, path, time and body, written exactly
 * as the server's signature filter reads them.
 *
 * <ul>
 *   <li>{@code ruxo_method}: the request method, as it goes on the request line;
 *   <li>{@code ruxo_path}: the encoded path, as it goes on the request line (before any "?");
 *   <li>{@code ruxo_body_sha256}: for a body that is not a form, the SHA-256 of its exact bytes as
 *       64 lower-case hex digits;
 *   <li>{@code ruxo_time}: the time of signing, whole seconds since the epoch in decimal;
 *   <li>{@code ruxo_nonce}: 32 lower-case hex digits from SecureRandom, new for every request.
 * </ul>
 *
 * The method and path values are written with every byte other than A-Z, a-z, 0-9, "-", ".", "_",
 * "~" and "/" as %XX (upper-case hex), so that they decode back to themselves by form rules and
 * OkHttp leaves them as they are.
 */
final class BoundParameters {
    static final String METHOD = "ruxo_method";
    static final String PATH = "ruxo_path";
    static final String BODY_SHA256 = "ruxo_body_sha256";
    static final String TIME = "ruxo_time";
    static final String NONCE = "ruxo_nonce";
    /** The name of the signature's own pair. */
    static final String SIGN = "SIGN";

    private static final char[] UPPER_HEX = "0123456789ABCDEF".toCharArray();

    private BoundParameters() {}

    /** True for the names an application's own pairs must not use. */
    static boolean isReserved(String decodedName) {
        return decodedName.equals(SIGN)
                || decodedName.equals(METHOD)
                || decodedName.equals(PATH)
                || decodedName.equals(BODY_SHA256)
                || decodedName.equals(TIME)
                || decodedName.equals(NONCE);
    }

    /**
     * The bound pairs joined with "&amp;", in the order method, path, body hash (when {@code
     * bodySha256} is not null), time, nonce.
     */
    static String text(
            String method, String encodedPath, String bodySha256, long epochSeconds, String nonce) {
        final StringBuilder s = new StringBuilder(160 + encodedPath.length());
        s.append(METHOD).append('=').append(encodeValue(method));
        s.append('&').append(PATH).append('=').append(encodeValue(encodedPath));
        if (bodySha256 != null) s.append('&').append(BODY_SHA256).append('=').append(bodySha256);
        s.append('&').append(TIME).append('=').append(epochSeconds);
        s.append('&').append(NONCE).append('=').append(nonce);
        return s.toString();
    }

    // Each UTF-8 byte of s that is not unreserved or "/" as %XX.
    private static String encodeValue(String s) {
        final byte[] bytes = s.getBytes(java.nio.charset.StandardCharsets.UTF_8);
        final StringBuilder out = new StringBuilder(bytes.length + 16);
        for (byte b : bytes) {
            final int c = b & 0xFF;
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
                    || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
                out.append((char) c);
            } else {
                out.append('%').append(UPPER_HEX[c >> 4]).append(UPPER_HEX[c & 0xF]);
            }
        }
        return out.toString();
    }
}
