package com.ruxo.sales.http;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;

import com.ruxo.sales.httptest.RawHttp;
import com.ruxo.sales.httptest.Seen;
import com.ruxo.sales.httptest.WireRequest;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.stream.Stream;
import okhttp3.FormBody;
import okhttp3.HttpUrl;
import okhttp3.MediaType;
import okhttp3.Request;
import okhttp3.RequestBody;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Captured honest requests and tampered copies of them, the copies sent first: none reaches the
 * application or consults the nonce store, and the original is then still accepted once.
 */
class TamperingTest extends WithSignedServer {
    static final String FORM = "application/x-www-form-urlencoded";
    static final String JSON = "application/json; charset=utf-8";
    static final byte[] UNSIGNED_FORM = "amount=1000000".getBytes(StandardCharsets.US_ASCII);




    /** The honest requests, as the app would make them. */
    static Stream<Request> honest() {
        final HttpUrl base = HttpUrl.get("http://127.0.0.1/api/orders");
        final HttpUrl.Builder awkward = base.newBuilder();
        HonestRequestsTest.AWKWARD.forEach(awkward::addQueryParameter);
        final FormBody.Builder form = new FormBody.Builder();
        HonestRequestsTest.AWKWARD.forEach(form::add);
        return Stream.of(
                new Request.Builder().url(awkward.build()).build(),
                new Request.Builder().url(base).build(),
                new Request.Builder().url(base).post(form.build()).build(),
                new Request.Builder()
                        .url(base.newBuilder().addPathSegment("7").addQueryParameter("order", "7 & 8").build())
                        .post(RequestBody.create(MediaType.get(JSON),
                                "{\"amount\":10,\"note\":\"😀\"}".getBytes(StandardCharsets.UTF_8)))
                        .build());
    }

    @ParameterizedTest
    @MethodSource("honest")
    void tamperedCopiesAreRefusedAndTheOriginalStillPasses(Request request) throws IOException {
        final WireRequest original = WireRequest.of(SignedCapture.sign(request));
        final int hitsBefore = server.hits();
        final int storeCallsBefore = store.calls();
        for (WireRequest copy : tampered(original)) {
            final RawHttp.Response response = copy.sendTo(server.port());
            assertEquals(401, response.status, () -> "status of the copy " + copy);
            assertEquals("refused\n", response.bodyText());
            assertFalse(response.headers.containsKey("ruxo-refusal"), () -> "a reason header for " + copy);
        }
        assertEquals(hitsBefore, server.hits(), "a tampered copy reached the application");
        assertEquals(storeCallsBefore, store.calls(), "a tampered copy consulted the nonce store");

        final RawHttp.Response response = original.sendTo(server.port());
        assertEquals(200, response.status, () -> "the original after its copies: " + response);
        assertEquals(hitsBefore + 1, server.hits());
        assertEquals(original.path, Seen.parse(response.bodyText()).uri);
    }

    /** Every tampering of a captured request that must be refused. */
    static List<WireRequest> tampered(WireRequest r) {
        final List<WireRequest> copies = new ArrayList<>();
        final boolean form = r.contentType != null && r.contentType.startsWith(FORM);
        // Another path, another method.
        copies.add(r.withPath(r.path + "/delete"));
        copies.add(r.withPath("/api/delete"));
        copies.add(r.withMethod(r.method.equals("GET") ? "DELETE" : "PUT"));
        if (r.query != null && r.body.length == 0) {
            // A GET's signed query sent as a POST's form body, and as a POST with its query.
            copies.add(r.withMethod("POST").withQuery(null).withBody(FORM, r.query.getBytes(StandardCharsets.US_ASCII)));
            copies.add(r.withMethod("POST"));
        }
        // Each byte of the signed text, and of a hashed body, changed.
        final String signed = form ? r.bodyText() : r.query;
        for (int i = 0; i < signed.length(); ++i) {
            final String changed = signed.substring(0, i) + other(signed.charAt(i)) + signed.substring(i + 1);
            copies.add(form ? r.withBody(r.contentType, ascii(changed)) : r.withQuery(changed));
        }
        if (!form) {
            for (int i = 0; i < r.body.length; ++i) {
                final byte[] changed = r.body.clone();
                changed[i] ^= 0x01;
                copies.add(r.withBody(r.contentType, changed));
            }
        }
        // SIGN removed; unsigned pairs added before, among and after the signed ones.
        final String unsignedPair = "amount=1000000";
        final int sign = signed.lastIndexOf("&SIGN=");
        final int among = signed.indexOf("&ruxo_path=");
        final List<String> texts = List.of(
                signed.substring(0, sign),
                unsignedPair + "&" + signed,
                signed.substring(0, among) + "&" + unsignedPair + signed.substring(among),
                signed + "&" + unsignedPair);
        for (String text : texts) {
            copies.add(form ? r.withBody(r.contentType, ascii(text)) : r.withQuery(text));
        }
        if (form) {
            // An unsigned query next to the signed form body.
            copies.add(r.withQuery(unsignedPair));
            copies.add(r.withQuery("SIGN=0"));
        } else {
            // An unsigned body next to the signed query: as a form, as JSON, and in place of a
            // hashed body.
            copies.add(r.withBody(FORM, UNSIGNED_FORM));
            copies.add(r.withBody(JSON, "{\"amount\":1000000}".getBytes(StandardCharsets.US_ASCII)));
            if (r.body.length > 0) copies.add(r.withBody(r.contentType, new byte[0]));
        }
        return copies;
    }

    // Another URL-safe char in place of c.
    private static char other(char c) {
        if (c >= '0' && c <= '8') return (char) (c + 1);
        if (c == '9') return '0';
        if ((c >= 'a' && c < 'z') || (c >= 'A' && c < 'Z')) return (char) (c + 1);
        return c == 'x' ? 'y' : 'x';
    }

    private static byte[] ascii(String s) {
        return s.getBytes(StandardCharsets.US_ASCII);
    }

    @ParameterizedTest
    @MethodSource("honest")
    void aReplayIsRefusedEvenRightAway(Request request) throws IOException {
        final WireRequest original = WireRequest.of(SignedCapture.sign(request));
        assertEquals(200, original.sendTo(server.port()).status);
        final int hits = server.hits();
        final RawHttp.Response replay = original.sendTo(server.port());
        assertEquals(401, replay.status);
        assertEquals(hits, server.hits());
    }
}
