package com.ruxo.sales.server.check;

import com.ruxo.sales.server.SignedPair;
import java.nio.charset.StandardCharsets;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.util.ArrayList;
import java.util.Collection;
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
 *   <li>{@code ruxo_host}: optional here (the check decides whether it may be missing); the name of
 *       the service the request was signed for, compared with the service's names byte for byte;
 *   <li>{@code ruxo_content_type}: optional (a request with a body); the Content-Type header, or
 *       empty for a body sent without one. The header must be it byte for byte but for the case
 *       of the charset's value, which containers rewrite ({@link MediaTypes});
 *   <li>{@code ruxo_content_encoding}: optional; the Content-Encoding header: the same codings in
 *       the same order, compared without regard to case;
 *   <li>{@code ruxo_time}: whole seconds since the epoch, decimal digits without a leading zero (at
 *       most 12 of them);
 *   <li>{@code ruxo_nonce}: 32 lower-case hex digits;
 *   <li>{@code ruxo_body_sha256}: optional; the SHA-256 of the body as 64 lower-case hex digits;
 *   <li>{@code ruxo_headers} and {@code ruxo_headers_sha256}: optional, both or neither; the names
 *       of the bound headers (lower-case HTTP tokens, distinct, joined by ","), and the SHA-256,
 *       as 64 lower-case hex digits, of "name:value\n" for each in that order, the value as sent
 *       without leading or trailing spaces and tabs.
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
    static final String HOST = "ruxo_host";
    static final String HEADERS = "ruxo_headers";
    static final String HEADERS_SHA256 = "ruxo_headers_sha256";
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
    /** Null when not bound. */
    private final byte[] host;
    /** Empty when no header is bound. */
    private final List<String> headerNames;
    private final byte[] headersSha256;
    private final List<SignedPair> own;

    private RequestBinding(Builder b, List<SignedPair> own) {
        this.method = b.method;
        this.path = b.path;
        this.timeMillis = Long.parseLong(b.time) * 1000L;
        this.nonce = b.nonce;
        this.bodySha256 = b.bodySha256;
        this.contentType = b.contentType;
        this.contentEncoding = b.contentEncoding;
        this.host = b.host;
        this.headerNames = b.headerNames;
        this.headersSha256 = b.headersSha256;
        this.own = own;
    }

    // The bound values as they are read, before the whole is checked.
    private static final class Builder {
        byte[] method, path, bodySha256, contentType, contentEncoding, host, headersSha256;
        String time, nonce;
        List<String> headerNames = List.of();
        boolean headersGiven;
    }

    /**
     * The binding of verified pairs (keys are distinct), or null when a bound pair is missing or
     * not in its format.
     */
    static RequestBinding of(List<SignedPair> pairs) {
        final Builder b = new Builder();
        final List<SignedPair> own = new ArrayList<>(pairs.size());
        for (SignedPair pair : pairs) {
            switch (pair.name()) {
                case METHOD: b.method = pair.valueBytes(); break;
                case PATH: b.path = pair.valueBytes(); break;
                case HOST: b.host = pair.valueBytes(); break;
                case TIME: b.time = pair.value(); break;
                case NONCE: b.nonce = pair.value(); break;
                case BODY_SHA256:
                    if (!isLowerHex(pair.value(), 64)) return null;
                    b.bodySha256 = pair.value().getBytes(StandardCharsets.US_ASCII);
                    break;
                case CONTENT_TYPE: b.contentType = pair.valueBytes(); break;
                case CONTENT_ENCODING: b.contentEncoding = pair.valueBytes(); break;
                case HEADERS:
                    b.headerNames = headerNames(pair.value());
                    if (b.headerNames == null) return null;
                    b.headersGiven = true;
                    break;
                case HEADERS_SHA256:
                    if (!isLowerHex(pair.value(), 64)) return null;
                    b.headersSha256 = pair.value().getBytes(StandardCharsets.US_ASCII);
                    break;
                case SERVER_TIME:
                case WINDOW:
                case CLOCK_SKEW:
                    return null;
                default: own.add(pair);
            }
        }
        if (b.method == null || b.path == null || b.time == null || b.nonce == null) return null;
        if (!isLowerHex(b.nonce, 32) || !isEpochSeconds(b.time)) return null;
        if (b.headersGiven != (b.headersSha256 != null)) return null;
        return new RequestBinding(b, List.copyOf(own));
    }

    // The names of a ruxo_headers value, or null unless it is lower-case HTTP tokens, distinct,
    // joined by ",".
    private static List<String> headerNames(String value) {
        final List<String> names = new ArrayList<>();
        for (String name : value.split(",", -1)) {
            if (!isLowerToken(name) || names.contains(name)) return null;
            names.add(name);
        }
        return List.copyOf(names);
    }

    private static boolean isLowerToken(String s) {
        if (s.isEmpty()) return false;
        for (int i = 0; i < s.length(); ++i) {
            final char c = s.charAt(i);
            final boolean token = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || "!#$%&'*+-.^_`|~".indexOf(c) >= 0;
            if (!token) return false;
        }
        return true;
    }

    /** True when a {@code ruxo_host} is bound. */
    boolean hasHost() {
        return host != null;
    }

    /** True when the bound host is one of {@code names}, byte for byte. */
    boolean hostIsOneOf(Collection<String> names) {
        for (String name : names) {
            if (sameAscii(host, name)) return true;
        }
        return false;
    }

    /** The names of the bound headers, in the signed order (empty when none is bound). */
    List<String> headerNames() {
        return headerNames;
    }

    /**
     * True when each bound header has exactly one value among {@code request}'s headers and their
     * hash is the bound one (compared in constant time); true when none is bound.
     */
    boolean headersMatch(InboundRequest request) {
        if (headerNames.isEmpty()) return true;
        final MessageDigest sha256 = sha256();
        for (String name : headerNames) {
            final List<String> values = request.headers(name);
            if (values.size() != 1) return false;
            final String value = trimSpacesAndTabs(values.get(0));
            for (int i = 0; i < value.length(); ++i) {
                if (value.charAt(i) > 0xFF) return false; // no byte on the wire reads as it
            }
            sha256.update(name.getBytes(StandardCharsets.US_ASCII));
            sha256.update((byte) ':');
            sha256.update(value.getBytes(StandardCharsets.ISO_8859_1));
            sha256.update((byte) '\n');
        }
        return MessageDigest.isEqual(headersSha256, hex(sha256.digest()));
    }

    private static String trimSpacesAndTabs(String s) {
        int from = 0, to = s.length();
        while (from < to && (s.charAt(from) == ' ' || s.charAt(from) == '\t')) ++from;
        while (to > from && (s.charAt(to - 1) == ' ' || s.charAt(to - 1) == '\t')) --to;
        return s.substring(from, to);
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
     * bound one, byte for byte; an empty bound value, or none, stands for no header.
     */
    boolean contentTypeIs(String header) {
        if (contentType == null || contentType.length == 0) return header == null;
        return header != null && isAscii(header)
                && MediaTypes.sameMediaType(new String(contentType, StandardCharsets.ISO_8859_1), header);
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
        return hex(sha256().digest(body));
    }

    private static MessageDigest sha256() {
        try {
            return MessageDigest.getInstance("SHA-256");
        } catch (NoSuchAlgorithmException e) {
            throw new IllegalStateException("every Java platform provides SHA-256", e);
        }
    }

    private static byte[] hex(byte[] digest) {
        final byte[] hex = new byte[2 * digest.length];
        for (int i = 0; i < digest.length; ++i) {
            hex[2 * i] = HEX_DIGITS[(digest[i] >> 4) & 0xF];
            hex[2 * i + 1] = HEX_DIGITS[digest[i] & 0xF];
        }
        return hex;
    }
}
