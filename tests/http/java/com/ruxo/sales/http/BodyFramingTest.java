package com.ruxo.sales.http;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.ruxo.sales.httptest.RawHttp;
import com.ruxo.sales.httptest.Seen;
import com.ruxo.sales.httptest.TestKeys;
import com.ruxo.sales.httptest.TestServer;
import com.ruxo.sales.server.check.InboundRequest;
import com.ruxo.sales.server.check.Refusal;
import com.ruxo.sales.server.check.SignatureCheck;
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
 * form body, is refused, and the original still passes once. A Content-Type is compared byte for
 * byte (but for the case of the charset's value), so no respelling makes the application decode
 * the body in another charset than the one signed.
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

    static final String TEXT = "prix: 12 \u20ac, caf\u00e9";
    static final String SIGNED_TYPE = "text/plain; charset=utf-8";

    /**
     * A man in the middle's spellings of the signed {@value #SIGNED_TYPE}: each means UTF-8 to
     * some parser, and some container's parser misses it (and decodes ISO-8859-1) or reads
     * another charset.
     */
    static final List<String> RESPELT = List.of(
            "text/plain;\tcharset=utf-8",
            "text/plain; charset\t=\tutf-8",
            "text/plain; charset =utf-8",
            "text/plain; charset= utf-8",
            "text/plain ; charset=utf-8",
            "text/plain;charset=utf-8",
            "text/plain;  charset=utf-8",
            "text/plain; Charset=utf-8",
            "text/plain; CHARSET=UTF-8",
            "text/plain; cHarset=utf-8",
            "text/plain; charset=\"utf-8\"",
            "text/plain; charset=utf-8; charset=iso-8859-1",
            "text/plain; charset=iso-8859-1; charset=utf-8",
            "TEXT/PLAIN; charset=utf-8",
            "text/plain; charset=utf-8;");

    @org.junit.jupiter.api.Test
    void aRespeltCharsetIsRefusedUnlessTheContainerShowsTheApplicationTheSignedOne() throws IOException {
        final int hits = server.hits(), storeCalls = store.calls();
        final List<String> refused = new ArrayList<>(), readAsSigned = new ArrayList<>(), misread = new ArrayList<>();
        for (String type : RESPELT) {
            final Captured signed = new Captured(new Request.Builder().url(server.url("/api/notes/7"))
                    .put(RequestBody.create(MediaType.get(SIGNED_TYPE), TEXT)).build());
            assertEquals(SIGNED_TYPE, signed.contentType);
            final int calls = store.calls();
            final RawHttp.Response response = RawHttp.send(server.port(), signed.with(signed.method, signed.target(),
                    Map.of("Content-Type", type, "Echo-Read", "reader"), signed.body));
            if (response.status == 401) {
                assertEquals(calls, store.calls(), "refused for its nonce, not its type: " + type);
                refused.add(type);
                continue;
            }
            assertEquals(200, response.status, response::toString);
            final Seen seen = Seen.parse(response.bodyText());
            // Only a container that undoes the respelling itself may let it through.
            if (SIGNED_TYPE.equalsIgnoreCase(seen.contentType) && "utf-8".equalsIgnoreCase(seen.characterEncoding)
                    && TEXT.equals(new String(seen.body, StandardCharsets.UTF_8))) {
                readAsSigned.add(type);
            } else {
                misread.add(type + " read as " + seen.contentType + " in " + seen.characterEncoding);
            }
        }
        System.out.println(TestServer.containerName() + ": of " + RESPELT.size() + " respellings, refused "
                + refused.size() + ", shown to the application as signed " + readAsSigned + ", misread " + misread);
        assertEquals(List.of(), misread, "respellings the application read otherwise than signed");
        assertEquals(hits + readAsSigned.size(), server.hits());
        assertEquals(storeCalls + readAsSigned.size(), store.calls(), "a refused copy used up the nonce");
    }

    @org.junit.jupiter.api.Test
    void withoutAContainerTheTypeIsComparedByteForByteButForTheCaseOfTheCharset() throws IOException {
        final SignatureCheck check = SignatureCheck.builder(TestKeys.verifier()).build();
        for (String type : RESPELT) {
            assertEquals(Refusal.CONTENT_TYPE, check.check(note(type, false, null)).rejection().refusal(), type);
        }
        assertTrue(check.check(note("text/plain; charset=UTF-8", false, null)).accepted(), "the charset's case");
        // A server that says how it decodes the body: the signed charset, in any case, or refused.
        assertTrue(check.check(note(SIGNED_TYPE, true, "UTF-8")).accepted());
        assertEquals(Refusal.CONTENT_TYPE, check.check(note(SIGNED_TYPE, true, null)).rejection().refusal());
        assertEquals(Refusal.CONTENT_TYPE, check.check(note(SIGNED_TYPE, true, "ISO-8859-1")).rejection().refusal());
    }

    // A freshly signed PUT of TEXT as SIGNED_TYPE, arriving with Content-Type `type` at a server
    // that decodes it by `charset` when `told`.
    private static InboundRequest note(String type, boolean told, String charset) throws IOException {
        final Captured signed = new Captured(new Request.Builder().url("http://127.0.0.1/api/notes/7")
                .put(RequestBody.create(MediaType.get(SIGNED_TYPE), TEXT)).build());
        final InboundRequest.Builder in = InboundRequest.builder(signed.method, signed.path)
                .query(signed.query).header("Host", "127.0.0.1").header("Content-Type", type);
        if (told) in.characterEncoding(charset);
        return in.body(signed.body).build();
    }

    /** OkHttp's own spellings of a body's type, read by the application through getReader. */
    static Stream<Request> honestTypes() {
        final String url = server.url("/api/notes/7");
        return Stream.of(
                new Request.Builder().url(url).put(RequestBody.create(MediaType.get(SIGNED_TYPE), TEXT)).build(),
                // OkHttp adds "; charset=utf-8" to a string body's type that names none.
                new Request.Builder().url(url).put(RequestBody.create(MediaType.get("text/plain"), TEXT)).build(),
                new Request.Builder().url(url).put(RequestBody.create(MediaType.get("application/json; charset=UTF-8"),
                        "{\"note\":\"" + TEXT + "\"}")).build(),
                new Request.Builder().url(url).put(RequestBody.create(MediaType.get("application/json"),
                        "{\"note\":\"caf\u00e9\"}".getBytes(StandardCharsets.UTF_8))).build(),
                new Request.Builder().url(url).post(new FormBody.Builder().add("note", TEXT).build()).build(),
                new Request.Builder().url(url).post(new MultipartBody.Builder()
                        .setType(MultipartBody.FORM).addFormDataPart("note", "tea").build()).build());
    }

    @ParameterizedTest
    @MethodSource("honestTypes")
    void honestTypesPassAndTheBodyIsReadAsSent(Request request) throws IOException {
        final WireLog wire = new WireLog();
        final OkHttpClient client = new OkHttpClient.Builder()
                .addInterceptor(new SigningInterceptor()).addNetworkInterceptor(wire).build();
        try (Response response = client.newCall(request.newBuilder().header("Echo-Read", "reader").build()).execute()) {
            assertEquals(200, response.code());
            final Seen seen = Seen.parse(response.body().string());
            final byte[] sent = wire.attempts().get(0).body;
            final MediaType type = request.body().contentType();
            // The reader decodes by the container's charset: the signed one, else ISO-8859-1.
            final java.nio.charset.Charset charset = seen.characterEncoding == null
                    ? StandardCharsets.ISO_8859_1 : java.nio.charset.Charset.forName(seen.characterEncoding);
            assertEquals(new String(sent, charset), new String(seen.body, StandardCharsets.UTF_8));
            if (type.charset() != null) assertEquals(type.charset(), charset, "the charset the app read by");
        }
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
