package com.ruxo.sales.server.servlet;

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
 *   <li>{@code ruxo_content_type}: optional; the request's Content-Type header byte for byte, the
 *       empty value (or no pair) for none;
 *   <li>{@code ruxo_content_encoding}: optional; the request's Content-Encoding header byte for
 *       byte, no pair for none;
 *   <li>{@code ruxo_time}: whole seconds since the epoch, decimal digits without a leading zero (at
 *       most 12 of them);
 *   <li>{@code ruxo_nonce}: 32 lower-case hex digits;
 *   <li>{@code ruxo_body_sha256}: optional; the SHA-256 of the body as 64 lower-case hex digits.
 * </ul>
 *
 * Every other pair is the application's own.
 */
final class RequestBinding {
    static final String METHOD = "ruxo_method";
    static final String PATH = "ruxo_path";
    static final String TIME = "ruxo_time";
    static final String NONCE = "ruxo_nonce";
    static final String BODY_SHA256 = "ruxo_body_sha256";
    static final String CONTENT_TYPE = "ruxo_content_type";
    static final String CONTENT_ENCODING = "ruxo_content_encoding";

    private static final byte[] HEX_DIGITS = "0123456789abcdef".getBytes(StandardCharsets.US_ASCII);

    private final byte[] method;
    private final byte[] path;
    private final long timeMillis;
    private final String nonce;
    private final byte[] bodySha256;
    /** Null when the pair is absent. */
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
                case CONTENT_TYPE: contentType = pair.valueBytes(); break;
                case CONTENT_ENCODING: contentEncoding = pair.valueBytes(); break;
                case BODY_SHA256:
                    if (!isLowerHex(pair.value(), 64)) return null;
                    bodySha256 = pair.value().getBytes(StandardCharsets.US_ASCII);
                    break;
                default: own.add(pair);
            }
        }
        if (method == null || path == null || time == null || nonce == null) return null;
        if (!isLowerHex(nonce, 32) || !isEpochSeconds(time)) return null;
        return new RequestBinding(
                method, path, Long.parseLong(time) * 1000L, nonce, bodySha256, contentType,
                contentEncoding, List.copyOf(own));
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
     * True when the request's Content-Type header values ({@code headers}, each as received) are
     * what is bound: none for an absent or empty pair, else exactly one, equal byte for byte. A
     * value whose only parameter is charset may differ in ASCII case alone, since every part of it
     * is case-insensitive and containers re-case such values (Jetty 9.4 hands over the spelling of
     * its header cache, e.g. "charset=UTF-8" for "charset=utf-8"); a boundary or any other
     * parameter must match exactly.
     */
    boolean contentTypeIs(List<String> headers) {
        if (contentType == null || contentType.length == 0) return headers.isEmpty();
        if (headers.size() != 1) return false;
        return sameAscii(contentType, headers.get(0))
                || (hasNoParameterButCharset(contentType) && sameIgnoringAsciiCase(contentType, headers.get(0)));
    }

    /**
     * True when the request's Content-Encoding header values are what is bound: none for an absent
     * pair, else exactly one, equal but for ASCII case (content codings are case-insensitive, and
     * containers re-case them).
     */
    boolean contentEncodingIs(List<String> headers) {
        if (contentEncoding == null) return headers.isEmpty();
        return headers.size() == 1 && sameIgnoringAsciiCase(contentEncoding, headers.get(0));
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

    private static boolean sameIgnoringAsciiCase(byte[] b, String s) {
        if (s == null || s.length() != b.length) return false;
        for (int i = 0; i < b.length; ++i) {
            final char c = s.charAt(i);
            if (c >= 0x80 || b[i] < 0 || lowerAscii(c) != lowerAscii((char) b[i])) return false;
        }
        return true;
    }

    private static char lowerAscii(char c) {
        return c >= 'A' && c <= 'Z' ? (char) (c + ('a' - 'A')) : c;
    }

    // True when every ";" of a media type starts a charset parameter (and no quoted string hides one).
    private static boolean hasNoParameterButCharset(byte[] type) {
        final String text = new String(type, StandardCharsets.ISO_8859_1).toLowerCase(java.util.Locale.ROOT);
        if (text.indexOf('"') >= 0) return false;
        for (int semicolon = text.indexOf(';'); semicolon >= 0; semicolon = text.indexOf(';', semicolon + 1)) {
            if (!text.substring(semicolon + 1).stripLeading().startsWith("charset=")) return false;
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
