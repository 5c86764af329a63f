package com.ruxo.sales.http;

import java.nio.charset.StandardCharsets;

/**
 * The signed parameters that bind a request to its method, path, host, body framing, body, chosen
 * headers, time and nonce, written exactly as the server's signature filter reads them, in this
 * order (docs/protocol.md is the format's reference):
 *
 * <ul>
 *   <li>{@code ruxo_method}: the request method, as it goes on the request line;
 *   <li>{@code ruxo_path}: the encoded path, as it goes on the request line (before any "?");
 *   <li>{@code ruxo_host}: the URL's host in lower case (an IPv6 address in brackets), and ":"
 *       and the port when it is not the scheme's default;
 *   <li>{@code ruxo_content_type}: only for a request with a body (forms included): its {@code
 *       Content-Type} exactly as it goes on the wire, or the empty value when it sends none;
 *   <li>{@code ruxo_content_encoding}: only for a request with a body that carries a {@code
 *       Content-Encoding} header: its value exactly;
 *   <li>{@code ruxo_body_sha256}: for a body that is not a form, the SHA-256 of its exact bytes as
 *       64 lower-case hex digits;
 *   <li>{@code ruxo_headers} and {@code ruxo_headers_sha256}: only when the interceptor binds
 *       headers: their lower-case names joined by ",", and the SHA-256 of "name:value\n" for each
 *       in that order, as 64 lower-case hex digits;
 *   <li>{@code ruxo_time}: the time of signing, whole seconds since the epoch in decimal;
 *   <li>{@code ruxo_nonce}: 32 lower-case hex digits from SecureRandom, new for every request.
 * </ul>
 *
 * The method, path, host, content type, content encoding and header names are written with every
 * byte other
 * than A-Z, a-z, 0-9, "-", ".", "_", "~" and "/" as %XX (upper-case hex), so that they decode back
 * to themselves by form rules and OkHttp leaves them as they are.
 */
final class BoundParameters {
    static final String METHOD = "ruxo_method";
    static final String PATH = "ruxo_path";
    static final String CONTENT_TYPE = "ruxo_content_type";
    static final String CONTENT_ENCODING = "ruxo_content_encoding";
    static final String HOST = "ruxo_host";
    static final String HEADERS = "ruxo_headers";
    static final String HEADERS_SHA256 = "ruxo_headers_sha256";
    static final String BODY_SHA256 = "ruxo_body_sha256";
    static final String TIME = "ruxo_time";
    static final String NONCE = "ruxo_nonce";
    /** The name of the signature's own pair. */
    static final String SIGN = "SIGN";
    /** Names of the pairs in the server's signed time refusal (see {@link TimeRefusal}). */
    static final String SERVER_TIME = "ruxo_server_time";
    static final String WINDOW = "ruxo_window";
    static final String CLOCK_SKEW = "ruxo_clock_skew";

    private static final String[] RESERVED = {
        SIGN, METHOD, PATH, HOST, CONTENT_TYPE, CONTENT_ENCODING, BODY_SHA256, HEADERS, HEADERS_SHA256, TIME,
        NONCE, SERVER_TIME, WINDOW, CLOCK_SKEW
    };

    private BoundParameters() {}

    /** True for the names an application's own pairs must not use. */
    static boolean isReserved(String decodedName) {
        for (String name : RESERVED) {
            if (name.equals(decodedName)) return true;
        }
        return false;
    }

    /**
     * The bound pairs joined with "&amp;", in the order method, path, host, content type and content
     * encoding (each when not null), body hash (when {@code bodySha256} is not null), the bound
     * headers' names and hash (when {@code headerNames} is not null), time, nonce.
     */
    static String text(
            String method, String encodedPath, String host, String contentType, String contentEncoding,
            String bodySha256, String headerNames, String headersSha256, long epochSeconds, String nonce) {
        final StringBuilder s = new StringBuilder(256 + encodedPath.length());
        s.append(METHOD).append('=').append(encodeValue(method));
        s.append('&').append(PATH).append('=').append(encodeValue(encodedPath));
        s.append('&').append(HOST).append('=').append(encodeValue(host));
        if (contentType != null) s.append('&').append(CONTENT_TYPE).append('=').append(encodeValue(contentType));
        if (contentEncoding != null) {
            s.append('&').append(CONTENT_ENCODING).append('=').append(encodeValue(contentEncoding));
        }
        if (bodySha256 != null) s.append('&').append(BODY_SHA256).append('=').append(bodySha256);
        if (headerNames != null) {
            s.append('&').append(HEADERS).append('=').append(encodeValue(headerNames));
            s.append('&').append(HEADERS_SHA256).append('=').append(headersSha256);
        }
        s.append('&').append(TIME).append('=').append(epochSeconds);
        s.append('&').append(NONCE).append('=').append(nonce);
        return s.toString();
    }

    // Each UTF-8 byte of s that is not unreserved or "/" as %XX.
    private static String encodeValue(String s) {
        final byte[] bytes = s.getBytes(StandardCharsets.UTF_8);
        final StringBuilder out = new StringBuilder(bytes.length + 16);
        for (byte b : bytes) {
            final int c = b & 0xFF;
            if (NormalForm.isUnreserved(c) || c == '/') {
                out.append((char) c);
            } else {
                Hex.appendEscape(out, c);
            }
        }
        return out.toString();
    }
}
