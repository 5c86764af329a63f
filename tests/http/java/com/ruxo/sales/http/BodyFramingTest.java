package com.ruxo.sales.http;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;

import com.ruxo.sales.httptest.RawHttp;
import com.ruxo.sales.httptest.Seen;
import com.ruxo.sales.httptest.WireRequest;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.stream.Stream;
import java.util.zip.GZIPOutputStream;
import okhttp3.FormBody;
import okhttp3.MediaType;
import okhttp3.MultipartBody;
import okhttp3.OkHttpClient;
import okhttp3.Request;
import okhttp3.RequestBody;
import okhttp3.Response;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * A body's framing headers are bound: honest requests of every body shape pass and the
 * application reads the body as sent; a captured request whose Content-Type or Content-Encoding
 * is removed, changed, doubled or added, or whose signed text is moved between the query and a
 * form body, is refused, and the original still passes once.
 */
class BodyFramingTest extends WithSignedServer {
    static final String FORM = "application/x-www-form-urlencoded";

    static byte[] gzip(String text) {
        final ByteArrayOutputStream out = new ByteArrayOutputStream();
        try (GZIPOutputStream zip = new GZIPOutputStream(out)) {
            zip.write(text.getBytes(StandardCharsets.UTF_8));
        } catch (IOException e) {
            throw new AssertionError(e);
        }
        return out.toByteArray();
    }

    static Stream<Request> shapes() {
        final String url = server.url("/api/orders/7");
        final byte[] json = "{\"note\":\"café\"}".getBytes(StandardCharsets.UTF_8);
        return Stream.of(
                new Request.Builder().url(url + "?a=1").build(),
                new Request.Builder().url(url).post(new FormBody.Builder().add("item", "tea").build()).build(),
                new Request.Builder().url(url).put(RequestBody.create(MediaType.get("application/json; charset=utf-8"), json)).build(),
                new Request.Builder().url(url).post(new MultipartBody.Builder("boundary-AbC")
                        .setType(MultipartBody.FORM).addFormDataPart("note", "tea").build()).build(),
                new Request.Builder().url(url).header("Content-Encoding", "gzip")
                        .put(RequestBody.create(MediaType.get("application/json"), gzip("{\"n\":1}"))).build(),
                new Request.Builder().url(url).put(RequestBody.create(null, json)).build(),
                // The type in the app's own header rather than the body's.
                new Request.Builder().url(url).header("Content-Type", "text/csv").put(RequestBody.create(null, json)).build(),
                new Request.Builder().url(url).header("Content-Type", FORM)
                        .post(RequestBody.create(null, "item=tea".getBytes(StandardCharsets.US_ASCII))).build());
    }

    @ParameterizedTest
    @MethodSource("shapes")
    void honestBodiesOfEveryShapePassAsSent(Request request) throws IOException {
        final WireLog wire = new WireLog();
        final OkHttpClient client = new OkHttpClient.Builder()
                .addInterceptor(new SigningInterceptor()).addNetworkInterceptor(wire).build();
        try (Response response = client.newCall(request).execute()) {
            assertEquals(200, response.code());
            final Seen seen = Seen.parse(response.body().string());
            assertArrayEquals(wire.attempts().get(0).body, seen.body, "the body as it went on the wire");
            if (request.url().encodedQuery() == null && request.body() != null
                    && FORM.equals(request.header("Content-Type"))) {
                assertEquals(Map.of("item", "tea"), seen.parameters);
            }
        }
    }

    /** A request as the interceptor put it on the wire, with its framing headers. */
    static final class Captured {
        final String method;
        final String path;
        final String query;
        final String contentType;
        final String contentEncoding;
        final byte[] body;

        Captured(Request request) throws IOException {
            // Signed for the Host header that RawHttp sends: 127.0.0.1, without a port.
            final Request signed = SignedCapture.sign(
                    request.newBuilder().url(request.url().newBuilder().port(80).build()).build());
            final WireRequest wire = WireRequest.of(signed);
            method = wire.method;
            path = wire.path;
            query = wire.query;
            contentType = wire.contentType != null ? wire.contentType : signed.header("Content-Type");
            contentEncoding = signed.header("Content-Encoding");
            body = wire.body;
        }

        String target() {
            return path + (query == null ? "" : "?" + query);
        }

        /** The request's bytes, its framing headers replaced by {@code headers}. */
        byte[] with(String method, String target, Map<String, String> headers, byte[] body) {
            return RawHttp.request(method, target, headers, body);
        }

        Map<String, String> headers() {
            final Map<String, String> headers = new LinkedHashMap<>();
            if (contentType != null) headers.put("Content-Type", contentType);
            if (contentEncoding != null) headers.put("Content-Encoding", contentEncoding);
            return headers;
        }

        byte[] bytes() {
            return with(method, target(), headers(), body);
        }
    }

    /** Every copy of {@code r} with its framing changed, or its signed text moved. */
    static List<byte[]> changed(Captured r) {
        final List<byte[]> copies = new ArrayList<>();
        final String target = r.target();
        Map<String, String> h;
        if (r.contentType != null) {
            h = r.headers();
            h.remove("Content-Type");
            copies.add(r.with(r.method, target, h, r.body));
            h = r.headers();
            h.put("content-type", r.contentType); // the same value twice
            copies.add(r.with(r.method, target, h, r.body));
            h = r.headers();
            h.put("Content-Type", r.contentType.contains("boundary=")
                    ? r.contentType.replace("AbC", "abc")
                    : r.contentType.contains("charset=") ? r.contentType.replace("utf-8", "iso-8859-1") : "text/plain");
            copies.add(r.with(r.method, target, h, r.body));
        } else {
            h = r.headers();
            h.put("Content-Type", "text/plain");
            copies.add(r.with(r.method, target, h, r.body));
        }
        h = r.headers();
        if (r.contentEncoding != null) {
            h.remove("Content-Encoding");
            copies.add(r.with(r.method, target, h, r.body));
            h = r.headers();
            h.put("Content-Encoding", "deflate");
            copies.add(r.with(r.method, target, h, r.body));
            h = r.headers();
            h.put("content-encoding", r.contentEncoding);
            copies.add(r.with(r.method, target, h, r.body));
        } else {
            h.put("Content-Encoding", "gzip");
            copies.add(r.with(r.method, target, h, r.body));
        }
        final boolean form = r.contentType != null && r.contentType.startsWith(FORM);
        if (r.body.length == 0 && r.query != null) {
            // The signed query moved into a form body of the same method and path.
            copies.add(r.with(r.method, r.path, Map.of("Content-Type", FORM), r.query.getBytes(StandardCharsets.US_ASCII)));
        }
        if (form) {
            // The signed form moved into the query, with no body or with an empty form.
            final String text = new String(r.body, StandardCharsets.US_ASCII);
            copies.add(r.with(r.method, r.path + "?" + text, Map.of(), new byte[0]));
            copies.add(r.with(r.method, r.path + "?" + text, Map.of("Content-Type", FORM), new byte[0]));
        }
        return copies;
    }

    @ParameterizedTest
    @MethodSource("shapes")
    void changedFramingAndMovedTextsAreRefusedAndTheOriginalStillPasses(Request request) throws IOException {
        final Captured original = new Captured(request);
        final int hits = server.hits(), storeCalls = store.calls();
        for (byte[] copy : changed(original)) {
            final RawHttp.Response response = RawHttp.send(server.port(), copy);
            assertEquals(401, response.status, () -> "status of " + new String(copy, StandardCharsets.ISO_8859_1));
        }
        assertEquals(hits, server.hits(), "a changed copy reached the application");
        assertEquals(storeCalls, store.calls(), "a changed copy used up the nonce");
        assertEquals(200, RawHttp.send(server.port(), original.bytes()).status);
        assertEquals(hits + 1, server.hits());
    }
}
