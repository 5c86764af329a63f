package com.ruxo.sales.server.check;

import com.ruxo.sales.server.SignedPair;
import java.nio.charset.StandardCharsets;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.util.ArrayList;
import java.util.List;

/**
 * The signed pairs of a request split into the bound ones and the application's own.
 *
 * <p>The bound pairs and their formats, read from the decoded values:
 *
 * <ul>
 *   <li>{@code ruxo_method}: the request method, byte for byte;
 *   <li>{@code ruxo_path}: the request URI as sent (before any decoding or normalisation), byte for
 *       byte;
 *   <li>{@code ruxo_content_type}: optional (a request with a body); the Content-Type header, or
 *       empty for a body sent without one. The header must be the signed value byte for byte,
 *       but for the case of a charset's value, which Jetty rewrites ({@link MediaTypes}); and
 *       where the server says how it decodes the body ({@link
 *       InboundRequest.Builder#characterEncoding}), a signed charset must be that one;
 *   <li>{@code ruxo_content_encoding}: optional; the Content-Encoding header: the same codings in
 *       the same order, compared without regard to case;
 *   <li>{@code ruxo_time}: whole seconds since the epoch, decimal digits without a leading zero (at
 *       most 12 of them);
 *   <li>{@code ruxo_nonce}: 32 lower-case hex digits;
 *   <li>{@code ruxo_body_sha256}: optional; the SHA-256 of the body as 64 lower-case hex digits.
 * </ul>
 *
 * The names a time refusal's proof uses ({@code ruxo_server_time}, {@code ruxo_window}, {@code
 * ruxo_clock_skew}) never stand in a request. Every other pair is the application's own.
 */
final class RequestBinding {
    static final String METHOD = "ruxo_method";
    static final String PATH = "ruxo_path";
    static final String TIME = "ruxo_time";
    static final String NONCE = "ruxo_nonce";
    static final String BODY_SHA256 = "ruxo_body_sha256";
    static final String CONTENT_TYPE = "ruxo_content_type";
    static final String CONTENT_ENCODING = "ruxo_content_encoding";
    /** The names of a time refusal's proof. */
    static final String SERVER_TIME = "ruxo_server_time";
    static final String WINDOW = "ruxo_window";
    static final String CLOCK_SKEW = "ruxo_clock_skew";

    private static final byte[] HEX_DIGITS = "0123456789abcdef".getBytes(StandardCharsets.US_ASCII);

    private final byte[] method;
    private final byte[] path;
    private final long timeMillis;
    private final String nonce;
    private final byte[] bodySha256;
    /** Null when not bound. */
    private final byte[] contentType;
    private final byte[] contentEncoding;
    private final List<SignedPair> own;

    private RequestBinding(
            byte[] method, byte[] path, long timeMillis, String nonce, byte[] bodySha256,
            byte[] contentType, byte[] contentEncoding, List<SignedPair> own) {
        this.method = method;
        this.path = path;
        this.timeMillis = timeMillis;
        this.nonce = nonce;
        this.bodySha256 = bodySha256;
        this.contentType = contentType;
        this.contentEncoding = contentEncoding;
        this.own = own;
    }

    /**
     * The binding of verified pairs (keys are distinct), or null when a bound pair is missing or
     * not in its format.
     */
    static RequestBinding of(List<SignedPair> pairs) {
        byte[] method = null, path = null, bodySha256 = null, contentType = null, contentEncoding = null;
        String time = null, nonce = null;
        final List<SignedPair> own = new ArrayList<>(pairs.size());
        for (SignedPair pair : pairs) {
            switch (pair.name()) {
                case METHOD: method = pair.valueBytes(); break;
                case PATH: path = pair.valueBytes(); break;
                case TIME: time = pair.value(); break;
                case NONCE: nonce = pair.value(); break;
                case BODY_SHA256:
                    if (!isLowerHex(pair.value(), 64)) return null;
                    bodySha256 = pair.value().getBytes(StandardCharsets.US_ASCII);
                    break;
                case CONTENT_TYPE: contentType = pair.valueBytes(); break;
                case CONTENT_ENCODING: contentEncoding = pair.valueBytes(); break;
                case SERVER_TIME:
                case WINDOW:
                case CLOCK_SKEW:
                    return null;
                default: own.add(pair);
            }
        }
        if (method == null || path == null || time == null || nonce == null) return null;
        if (!isLowerHex(nonce, 32) || !isEpochSeconds(time)) return null;
        return new RequestBinding(method, path, Long.parseLong(time) * 1000L, nonce, bodySha256,
                contentType, contentEncoding, List.copyOf(own));
    }

    /** True when the bound method is {@code requestMethod}, byte for byte. */
    boolean methodIs(String requestMethod) {
        return sameAscii(method, requestMethod);
    }

    /** True when the bound path is {@code requestUri} (as sent), byte for byte. */
    boolean pathIs(String requestUri) {
        return sameAscii(path, requestUri);
    }

    /**
     * True when the request's Content-Type header ({@code header}, null when it has none) is the
     * bound one ({@link MediaTypes#sameMediaType}); an empty bound value, or none, stands for no
     * header.
     */
    boolean contentTypeIs(String header) {
        if (contentType == null || contentType.length == 0) return header == null;
        return header != null && isAscii(header)
                && MediaTypes.sameMediaType(new String(contentType, StandardCharsets.ISO_8859_1), header);
    }

    /**
     * True when a server that decodes the body by {@code characterEncoding} (null for none) reads
     * it as signed: the bound Content-Type names no charset, or names one charset, and that one,
     * without regard to the case of ASCII letters. A bound type that names two charsets is read
     * by no server as surely meant.
     */
    boolean charsetReadAs(String characterEncoding) {
        if (contentType == null) return true;
        final List<String> charsets = MediaTypes.charsets(new String(contentType, StandardCharsets.ISO_8859_1));
        if (charsets.isEmpty()) return true;
        return charsets.size() == 1 && characterEncoding != null
                && MediaTypes.equalIgnoringAsciiCase(charsets.get(0), characterEncoding);
    }

    /** True when the request's Content-Encoding header (null when none) is the bound one. */
    boolean contentEncodingIs(String header) {
        if (contentEncoding == null) return header == null;
        return header != null && isAscii(header)
                && MediaTypes.sameCodings(new String(contentEncoding, StandardCharsets.ISO_8859_1), header);
    }

    private static boolean isAscii(String s) {
        for (int i = 0; i < s.length(); ++i) {
            if (s.charAt(i) >= 0x80) return false;
        }
        return true;
    }

    /** The bound time, in milliseconds since the epoch (a whole number of seconds). */
    long timeMillis() {
        return timeMillis;
    }

    String nonce() {
        return nonce;
    }

    /** True when a body hash is bound. */
    boolean hasBodyHash() {
        return bodySha256 != null;
    }

    /** True when the bound body hash is that of {@code body}, compared in constant time. */
    boolean bodyHashMatches(byte[] body) {
        return bodySha256 != null && MessageDigest.isEqual(bodySha256, sha256Hex(body));
    }

    /** The application's own pairs, in request order (unmodifiable). */
    List<SignedPair> own() {
        return own;
    }

    // True when s is all ASCII and its chars are the bytes b.
    private static boolean sameAscii(byte[] b, String s) {
        if (s == null || s.length() != b.length) return false;
        for (int i = 0; i < b.length; ++i) {
            final char c = s.charAt(i);
            if (c >= 0x80 || c != b[i]) return false;
        }
        return true;
    }

    private static boolean isLowerHex(String s, int length) {
        if (s.length() != length) return false;
        for (int i = 0; i < length; ++i) {
            final char c = s.charAt(i);
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
        }
        return true;
    }

    private static boolean isEpochSeconds(String s) {
        if (s.isEmpty() || s.length() > 12 || (s.charAt(0) == '0' && s.length() > 1)) return false;
        for (int i = 0; i < s.length(); ++i) {
            if (s.charAt(i) < '0' || s.charAt(i) > '9') return false;
        }
        return true;
    }

    // The SHA-256 of body as 64 lower-case hex digits.
    private static byte[] sha256Hex(byte[] body) {
        final byte[] digest;
        try {
            digest = MessageDigest.getInstance("SHA-256").digest(body);
        } catch (NoSuchAlgorithmException e) {
            throw new IllegalStateException("every Java platform provides SHA-256", e);
        }
        final byte[] hex = new byte[2 * digest.length];
        for (int i = 0; i < digest.length; ++i) {
            hex[2 * i] = HEX_DIGITS[(digest[i] >> 4) & 0xF];
            hex[2 * i + 1] = HEX_DIGITS[digest[i] & 0xF];
        }
        return hex;
    }
}
