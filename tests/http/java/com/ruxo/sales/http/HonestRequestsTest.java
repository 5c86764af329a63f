package com.ruxo.sales.http;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.ruxo.sales.httptest.Seen;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import okhttp3.FormBody;
import okhttp3.HttpUrl;
import okhttp3.MediaType;
import okhttp3.OkHttpClient;
import okhttp3.Request;
import okhttp3.RequestBody;
import okhttp3.Response;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

/**
 * Honest requests through the interceptor and the filter, over real HTTP: the application sees
 * exactly the pairs and body the app sent, and the body it reads is the one on the wire.
 */
class HonestRequestsTest extends WithSignedServer {
    /** Names and values that every layer could get wrong. */
    static final Map<String, String> AWKWARD = new LinkedHashMap<>();

    static {
        AWKWARD.put("space", "a b");
        AWKWARD.put("amp", "x&y");
        AWKWARD.put("eq", "k=v");
        AWKWARD.put("plus", "1+1");
        AWKWARD.put("percent", "100%");
        AWKWARD.put("escapes", "%41%zz%");
        AWKWARD.put("accent", "café");
        AWKWARD.put("cjk", "北京");
        AWKWARD.put("emoji", "😀 👍🏽");
        AWKWARD.put("empty", "");
        AWKWARD.put("k y", "a key with a space");
        AWKWARD.put("ключ", "a Cyrillic key");
        AWKWARD.put("a&b=c+d%", "a key of separators");
        AWKWARD.put("🔑", "an emoji key");
    }

    WireLog wire;
    OkHttpClient client;



    @BeforeEach
    void newClient() {
        wire = new WireLog();
        client = new OkHttpClient.Builder()
                .addInterceptor(new SigningInterceptor())
                .addNetworkInterceptor(wire)
                .build();
    }

    private Seen call(Request request) throws IOException {
        try (Response response = client.newCall(request).execute()) {
            assertEquals(200, response.code(), () -> "status of " + request);
            return Seen.parse(response.body().string());
        }
    }

    private HttpUrl.Builder url(String path) {
        return HttpUrl.get(server.url(path)).newBuilder();
    }

    private static HttpUrl withQuery(HttpUrl.Builder url, Map<String, String> params) {
        params.forEach(url::addQueryParameter);
        return url.build();
    }

    @Test
    void getSeesEveryPairOfTheQueryAndOnlyThose() throws IOException {
        final HttpUrl url = withQuery(url("/api/orders"), AWKWARD);
        final Seen seen = call(new Request.Builder().url(url).build());
        assertEquals("GET", seen.method);
        assertEquals("/api/orders", seen.uri);
        assertEquals(AWKWARD, seen.parameters);
        assertEquals(url.encodedQuery(), seen.query, "the query as the app encoded it");
        assertEquals(0, seen.body.length);
        assertSignedPairsAre(url.encodedQuery(), seen.pairs);
    }

    @Test
    void formPostSeesTheFormsPairsAndReadsTheBodyAsSent() throws IOException {
        final FormBody.Builder form = new FormBody.Builder();
        AWKWARD.forEach(form::add);
        final Seen seen = call(new Request.Builder().url(server.url("/api/orders")).post(form.build()).build());
        assertEquals("POST", seen.method);
        assertEquals(AWKWARD, seen.parameters);
        assertNull(seen.query, "a signed form has no query");
        final List<WireLog.Attempt> attempts = wire.attempts();
        assertEquals(1, attempts.size());
        assertArrayEquals(attempts.get(0).body, seen.body, "the body replays as it went on the wire");
        final String sent = new String(seen.body, StandardCharsets.US_ASCII);
        assertSignedPairsAre(sent.substring(0, sent.indexOf("&ruxo_method=")), seen.pairs);
    }

    @Test
    void jsonPostSeesItsQueryAndExactlyItsBody() throws IOException {
        final byte[] json = "{\"note\":\"😀 café & 100%\",\"n\":[1,2]}".getBytes(StandardCharsets.UTF_8);
        final Map<String, String> query = Map.of("order", "A&B 7", "cjk", "北京");
        final Request request = new Request.Builder()
                .url(withQuery(url("/api/orders/7"), new LinkedHashMap<>(query)))
                .post(RequestBody.create(MediaType.get("application/json; charset=utf-8"), json))
                .build();
        final Seen seen = call(request);
        assertEquals("/api/orders/7", seen.uri);
        assertEquals(query, seen.parameters);
        assertArrayEquals(json, seen.body);
    }

    @Test
    void bodyReadThroughTheReaderIsDecodedByItsCharset() throws IOException {
        final String json = "{\"city\":\"北京\",\"face\":\"😀\"}";
        final Request request = new Request.Builder()
                .url(server.url("/api/cities"))
                .header("Echo-Read", "reader")
                .put(RequestBody.create(MediaType.get("application/json; charset=utf-8"),
                        json.getBytes(StandardCharsets.UTF_8)))
                .build();
        assertEquals(json, new String(call(request).body, StandardCharsets.UTF_8));
    }

    @Test
    void requestsWithNothingOfTheirOwnSeeNothing() throws IOException {
        for (Request request : List.of(
                new Request.Builder().url(server.url("/")).build(),
                new Request.Builder().url(server.url("/api/orders/7")).delete().build(),
                new Request.Builder().url(server.url("/api/orders"))
                        .post(new FormBody.Builder().build()).build(),
                new Request.Builder().url(server.url("/api/blob"))
                        .put(RequestBody.create(null, new byte[0])).build())) {
            final Seen seen = call(request);
            assertEquals(request.method(), seen.method);
            assertEquals(Map.of(), seen.parameters, request.toString());
            assertNull(seen.query, request.toString());
            assertTrue(seen.pairs.isEmpty(), request.toString());
        }
    }

    @Test
    void binaryBodyArrivesByteForByte() throws IOException {
        final byte[] bytes = new byte[70_000];
        for (int i = 0; i < bytes.length; ++i) bytes[i] = (byte) (i * 31 + (i >> 8));
        final Request request = new Request.Builder()
                .url(server.url("/api/blob"))
                .put(RequestBody.create(MediaType.get("application/octet-stream"), bytes))
                .build();
        assertArrayEquals(bytes, call(request).body);
    }

    @Test
    void pathsThatNeedEncodingAreBoundAsSent() throws IOException {
        final HttpUrl url = url("/").addPathSegment("a b,c=d&e+g{h}'!@:$")
                .addPathSegment("北京").addPathSegment("").build();
        final Seen seen = call(new Request.Builder().url(url).build());
        assertEquals(url.encodedPath(), seen.uri);
    }

    @Test
    void valuesThatAreNotUtf8KeepTheirExactBytesInTheAttribute() throws IOException {
        // In a form body: a query's escapes must spell UTF-8, a form's values need not.
        final Seen seen = call(new Request.Builder().url(server.url("/api/raw")).post(RequestBody.create(
                MediaType.get("application/x-www-form-urlencoded"), "raw=%FF%41%zz".getBytes(StandardCharsets.US_ASCII)))
                .build());
        assertEquals("\uFFFDA%zz", seen.parameters.get("raw"));
        assertEquals(1, seen.pairs.size());
        // Sent as the app wrote it; its bytes decode by form rules.
        assertEquals("%FF%41%zz", seen.pairs.get(0).rawValue);
        assertArrayEquals(new byte[] {(byte) 0xFF, 'A', '%', 'z', 'z'}, seen.pairs.get(0).valueBytes);
    }

    // The attribute's pairs are the app's own pairs, exactly as sent, in order.
    private static void assertSignedPairsAre(String own, List<Seen.Pair> pairs) {
        final StringBuilder joined = new StringBuilder();
        for (Seen.Pair p : pairs) {
            if (joined.length() > 0) joined.append('&');
            joined.append(p.rawName).append('=').append(p.rawValue);
        }
        assertEquals(own, joined.toString());
    }
}
