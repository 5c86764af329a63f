package com.ruxo.sales.http;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import okhttp3.HttpUrl;
import okhttp3.MediaType;
import okhttp3.Request;
import okhttp3.RequestBody;
import okio.Buffer;

/**
 * An application's request taken apart for signing: which text is signed, where the signed text
 * goes, and the body, read once so that every attempt sends the same bytes.
 *
 * <ul>
 *   <li>No body: the encoded query is signed, and the signed text becomes the query.
 *   <li>A body of type application/x-www-form-urlencoded: the body is signed and replaced by the
 *       signed text; the URL must have no query.
 *   <li>Any other body (JSON, bytes, multipart): the encoded query is signed with the body's
 *       SHA-256 bound to it, and the signed text becomes the query; the body is sent unchanged.
 * </ul>
 */
final class PreparedRequest {
    private final Request original;
    private final String ownParameters;
    /** The body bytes sent unchanged, for a body that is not a form; else null. */
    private final byte[] hashedBody;
    private final String bodySha256;
    /** The form body's media type, for a form; else null. */
    private final MediaType formType;

    private PreparedRequest(
            Request original, String ownParameters, byte[] hashedBody, String bodySha256,
            MediaType formType) {
        this.original = original;
        this.ownParameters = ownParameters;
        this.hashedBody = hashedBody;
        this.bodySha256 = bodySha256;
        this.formType = formType;
    }

    /**
     * Reads the request's body (if any) and checks the application's parameters.
     *
     * @throws IOException when the request cannot be signed as it stands, saying why
     */
    static PreparedRequest of(Request request) throws IOException {
        final RequestBody body = request.body();
        final String query = request.url().encodedQuery();
        if (body == null) {
            final String own = query == null ? "" : query;
            ApplicationParameters.check(own, "the query");
            return new PreparedRequest(request, own, null, null, null);
        }
        final Buffer buffer = new Buffer();
        body.writeTo(buffer);
        final byte[] bytes = buffer.readByteArray();
        final MediaType type = body.contentType();
        if (isForm(type)) {
            if (query != null) {
                throw new IOException(
                        "a form body is signed as the request's parameters, so the URL must have no"
                                + " query; move the query's pairs into the form");
            }
            // Latin-1 keeps every byte as one char, so the check sees each byte that is not ASCII.
            final String own = new String(bytes, StandardCharsets.ISO_8859_1);
            ApplicationParameters.check(own, "the form body");
            return new PreparedRequest(request, own, null, null, type);
        }
        final String own = query == null ? "" : query;
        ApplicationParameters.check(own, "the query");
        return new PreparedRequest(request, own, bytes, Hex.lower(sha256(bytes)), null);
    }

    /** The parameters to sign: the application's own, then the bound ones. */
    String parameters(long epochSeconds, String nonce) {
        final String bound =
                BoundParameters.text(
                        original.method(), original.url().encodedPath(), bodySha256, epochSeconds,
                        nonce);
        return ownParameters.isEmpty() ? bound : ownParameters + "&" + bound;
    }

    /**
     * The request to send, carrying {@code signed} byte for byte.
     *
     * @throws IOException when OkHttp would send other bytes than {@code signed}
     */
    Request withSigned(String signed) throws IOException {
        if (formType != null) {
            final RequestBody body =
                    RequestBody.create(formType, signed.getBytes(StandardCharsets.US_ASCII));
            return original.newBuilder().method(original.method(), body).build();
        }
        final HttpUrl url = original.url().newBuilder().encodedQuery(signed).build();
        if (!signed.equals(url.encodedQuery())) {
            throw new IOException(
                    "OkHttp would re-encode the signed query, so the server could not verify it;"
                            + " percent-encode the query's characters yourself (e.g. with"
                            + " HttpUrl.Builder.addQueryParameter)");
        }
        final RequestBody body =
                hashedBody == null
                        ? null
                        : RequestBody.create(original.body().contentType(), hashedBody);
        return original.newBuilder().url(url).method(original.method(), body).build();
    }

    private static boolean isForm(MediaType type) {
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
