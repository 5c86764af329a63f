package com.ruxo.sales.http;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.util.List;
import java.util.Locale;
import okhttp3.HttpUrl;
import okhttp3.MediaType;
import okhttp3.Request;
import okhttp3.RequestBody;
import okio.Buffer;

/**
 * An application's request taken apart for signing: which text is signed, where the signed text
 * goes, the path and query in normal form ({@link NormalForm}), the body's framing headers, and the
 * body, read once so that every attempt sends the same bytes.
 *
 * <ul>
 *   <li>No body: the encoded query is signed, and the signed text becomes the query. The request
 *       may carry no Content-Type or Content-Encoding header, since it binds none.
 *   <li>A body of type application/x-www-form-urlencoded: the body is signed and replaced by the
 *       signed text; the URL must have no query.
 *   <li>Any other body (JSON, bytes, multipart): the encoded query is signed with the body's
 *       SHA-256 bound to it, and the signed text becomes the query; the body is sent unchanged.
 * </ul>
 *
 * A request with a body binds the Content-Type that goes on the wire (the body's media type, else
 * the application's own header, else none) and its Content-Encoding header when it has one. Every
 * request binds its URL's host, and the headers the interceptor was told to bind, each of which
 * it must carry exactly once.
 */
final class PreparedRequest {
    private static final String CONTENT_TYPE_HEADER = "Content-Type";
    private static final String CONTENT_ENCODING_HEADER = "Content-Encoding";

    private final Request original;
    private final String path;
    private final String host;
    private final String ownParameters;
    private final String contentType;
    private final String contentEncoding;
    /** The body bytes sent unchanged, for a body that is not a form; else null. */
    private final byte[] hashedBody;
    private final String bodySha256;
    private final boolean form;
    /** The bound headers' names joined by "," and their hash; both null when none is bound. */
    private String headerNames;
    private String headersSha256;

    private PreparedRequest(
            Request original, String path, String ownParameters, String contentType,
            String contentEncoding, byte[] hashedBody, String bodySha256, boolean form) {
        this.original = original;
        this.path = path;
        this.host = host(original.url());
        this.ownParameters = ownParameters;
        this.contentType = contentType;
        this.contentEncoding = contentEncoding;
        this.hashedBody = hashedBody;
        this.bodySha256 = bodySha256;
        this.form = form;
    }

    /**
     * Reads the request's body (if any), checks the application's parameters, brings the path and
     * query to normal form, and hashes the headers named in {@code boundHeaders} (lower-case,
     * distinct names, in their order).
     *
     * @throws IOException when the request cannot be signed as it stands, saying why
     */
    static PreparedRequest of(Request request, List<String> boundHeaders) throws IOException {
        final PreparedRequest prepared = of(request);
        if (!boundHeaders.isEmpty()) {
            prepared.headerNames = String.join(",", boundHeaders);
            prepared.headersSha256 = Hex.lower(sha256(headerText(request, boundHeaders)));
        }
        return prepared;
    }

    private static PreparedRequest of(Request request) throws IOException {
        final String path = NormalForm.path(request.url().encodedPath());
        final String contentTypeHeader = atMostOne(request, CONTENT_TYPE_HEADER);
        final String contentEncoding = atMostOne(request, CONTENT_ENCODING_HEADER);
        final RequestBody body = request.body();
        final String query = request.url().encodedQuery();
        if (body == null) {
            if (contentTypeHeader != null || contentEncoding != null) {
                throw new IOException(
                        "a request without a body binds no " + CONTENT_TYPE_HEADER + " or "
                                + CONTENT_ENCODING_HEADER + ", so the server refuses one that carries"
                                + " either header; remove it");
            }
            return new PreparedRequest(
                    request, path, ownQuery(query), null, null, null, null, false);
        }
        final MediaType bodyType = body.contentType();
        final String contentType =
                bodyType != null ? bodyType.toString() : contentTypeHeader != null ? contentTypeHeader : "";
        final Buffer buffer = new Buffer();
        body.writeTo(buffer);
        final byte[] bytes = buffer.readByteArray();
        if (isForm(contentType)) {
            if (query != null) {
                throw new IOException(
                        "a form body is signed as the request's parameters, so the URL must have no"
                                + " query; move the query's pairs into the form");
            }
            // Latin-1 keeps every byte as one char, so the check sees each byte that is not ASCII.
            final String own = new String(bytes, StandardCharsets.ISO_8859_1);
            ApplicationParameters.check(own, "the form body");
            return new PreparedRequest(
                    request, path, own, contentType, contentEncoding, null, null, true);
        }
        return new PreparedRequest(
                request, path, ownQuery(query), contentType, contentEncoding, bytes,
                Hex.lower(sha256(bytes)), false);
    }

    /** The parameters to sign: the application's own, then the bound ones. */
    String parameters(long epochSeconds, String nonce) {
        final String bound =
                BoundParameters.text(
                        original.method(), path, host, contentType, contentEncoding, bodySha256,
                        headerNames, headersSha256, epochSeconds, nonce);
        return ownParameters.isEmpty() ? bound : ownParameters + "&" + bound;
    }

    /**
     * The request to send, carrying {@code signed} byte for byte.
     *
     * @throws IOException when OkHttp would send other bytes than {@code signed}
     */
    Request withSigned(String signed) throws IOException {
        final RequestBody originalBody = original.body();
        final HttpUrl.Builder url = original.url().newBuilder().encodedPath(path);
        final RequestBody body;
        if (form) {
            // The body's own media type (null when the application's header gives the type).
            body = RequestBody.create(originalBody.contentType(), signed.getBytes(StandardCharsets.US_ASCII));
        } else {
            url.encodedQuery(signed);
            body = hashedBody == null ? null : RequestBody.create(originalBody.contentType(), hashedBody);
        }
        final HttpUrl sent = url.build();
        if (!path.equals(sent.encodedPath()) || (!form && !signed.equals(sent.encodedQuery()))) {
            throw new IOException(
                    "OkHttp would re-encode the signed " + (form ? "path" : "path or query")
                            + ", so the server could not verify it; percent-encode its characters"
                            + " yourself (e.g. with HttpUrl.Builder.addQueryParameter)");
        }
        return original.newBuilder().url(sent).method(original.method(), body).build();
    }

    // The application's own query pairs, checked, in normal form.
    private static String ownQuery(String query) throws IOException {
        if (query == null) return "";
        ApplicationParameters.check(query, "the query");
        return NormalForm.query(query);
    }

    // The host as the Host header names it: lower case, an IPv6 address in brackets, and the port
    // unless it is the scheme's default.
    private static String host(HttpUrl url) {
        final String name = url.host().toLowerCase(Locale.ROOT);
        final String host = name.indexOf(':') >= 0 ? "[" + name + "]" : name;
        return url.port() == HttpUrl.defaultPort(url.scheme()) ? host : host + ":" + url.port();
    }

    // "name:value\n" for each bound header, the value without spaces and tabs around it.
    private static byte[] headerText(Request request, List<String> names) throws IOException {
        final StringBuilder text = new StringBuilder();
        for (String name : names) {
            final List<String> values = request.headers(name);
            if (values.size() != 1) {
                throw new IOException(
                        "the request has " + (values.isEmpty() ? "no" : Integer.toString(values.size()))
                                + " " + name + " header" + (values.isEmpty() ? "" : "s")
                                + ", which the interceptor binds: it must have exactly one");
            }
            text.append(name).append(':').append(trimSpacesAndTabs(values.get(0))).append('\n');
        }
        return text.toString().getBytes(StandardCharsets.ISO_8859_1);
    }

    private static String trimSpacesAndTabs(String s) {
        int from = 0, to = s.length();
        while (from < to && (s.charAt(from) == ' ' || s.charAt(from) == '\t')) ++from;
        while (to > from && (s.charAt(to - 1) == ' ' || s.charAt(to - 1) == '\t')) --to;
        return s.substring(from, to);
    }

    private static String atMostOne(Request request, String header) throws IOException {
        final List<String> values = request.headers(header);
        if (values.size() > 1) {
            throw new IOException(
                    "the request has " + values.size() + " " + header + " headers; the server"
                            + " refuses more than one");
        }
        return values.isEmpty() ? null : values.get(0);
    }

    private static boolean isForm(String contentType) {
        final MediaType type = MediaType.parse(contentType);
        return type != null
                && type.type().equalsIgnoreCase("application")
                && type.subtype().equalsIgnoreCase("x-www-form-urlencoded");
    }

    private static byte[] sha256(byte[] bytes) {
        try {
            return MessageDigest.getInstance("SHA-256").digest(bytes);
        } catch (NoSuchAlgorithmException e) {
            throw new IllegalStateException("every Java platform provides SHA-256", e);
        }
    }
}
