package com.ruxo.sales.http;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.ruxo.sales.httptest.RawHttp;
import com.ruxo.sales.httptest.Setup;
import com.ruxo.sales.httptest.TestKeys;
import com.ruxo.sales.httptest.TestServer;
import com.ruxo.sales.httptest.WireRequest;
import com.ruxo.sales.server.check.SignatureCheck;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.stream.Stream;
import okhttp3.FormBody;
import okhttp3.MediaType;
import okhttp3.OkHttpClient;
import okhttp3.Request;
import okhttp3.RequestBody;
import okhttp3.Response;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * Headers the app binds: a captured request whose bound header was changed, removed or repeated
 * is refused for that, and the original passes once; a service that requires a header refuses a
 * request that does not bind it; the interceptor refuses to sign a request that lacks a header it
 * binds or carries it twice.
 */
class BoundHeadersTest {
    static final String TOKEN = "Bearer 3q2-7w";
    static final SigningInterceptor BINDING = new SigningInterceptor().withBoundHeaders("Authorization", "X-Api-Key");
    static final RefusalLog refusals = new RefusalLog();
    static TestServer server;
    /** A service that requires every request to bind Authorization. */
    static TestServer requiring;

    @BeforeAll
    static void startServers() throws Exception {
        server = TestServer.start(Setup.filter(SignatureCheck.builder(TestKeys.verifier()).listener(refusals).build()));
        requiring = TestServer.start(Setup.filter(SignatureCheck.builder(TestKeys.verifier())
                .requiredHeaders("Authorization").listener(refusals).build()));
    }

    @AfterAll
    static void stopServers() {
        server.close();
        requiring.close();
    }

    static Stream<Request> honest() {
        final String url = "http://127.0.0.1/api/orders";
        return Stream.of(
                new Request.Builder().url(url + "?item=tea"),
                new Request.Builder().url(url).post(new FormBody.Builder().add("item", "tea").build()),
                new Request.Builder().url(url + "/7").put(RequestBody.create(MediaType.get("application/json"),
                        "{\"count\":3}".getBytes(StandardCharsets.UTF_8))))
                .map(r -> r.header("Authorization", TOKEN).header("X-Api-Key", "k-1").build());
    }

    @ParameterizedTest
    @MethodSource("honest")
    void changedMissingOrRepeatedBoundHeadersAreRefusedAndTheOriginalPasses(Request request) throws IOException {
        final WireRequest wire = WireRequest.of(SignedCapture.sign(request, BINDING));
        final int hits = server.hits();
        for (List<String> headers : List.of(
                List.of("Authorization: Bearer other", "X-Api-Key: k-1"),
                List.of("Authorization: " + TOKEN, "X-Api-Key: k-2"),
                List.of("X-Api-Key: k-1"),
                List.of("Authorization: " + TOKEN, "Authorization: " + TOKEN, "X-Api-Key: k-1"),
                List.of("Authorization: " + TOKEN, "X-Api-Key: k-1", "X-Api-Key: k-1"))) {
            assertEquals(401, send(server, wire, headers).status, headers::toString);
        }
        assertEquals(hits, server.hits());
        assertEquals(List.of("HEADERS default", "HEADERS default", "HEADERS default", "HEADERS default",
                "HEADERS default"), refusals.take());
        // Names in another case, and spaces around a value, are the same headers.
        assertEquals(200, send(server, wire, List.of("authorization:   " + TOKEN + "  ", "X-API-KEY: k-1")).status);
        assertEquals(hits + 1, server.hits());
    }

    @Test
    void aServiceThatRequiresAHeaderRefusesARequestThatDoesNotBindIt() throws IOException {
        final Request request = new Request.Builder().url("http://127.0.0.1/api/orders?item=tea")
                .header("Authorization", TOKEN).header("X-Api-Key", "k-1").build();
        final List<String> sent = List.of("Authorization: " + TOKEN, "X-Api-Key: k-1");
        assertEquals(401, send(requiring, WireRequest.of(SignedCapture.sign(request)), sent).status, "binds no header");
        assertEquals(401, send(requiring, WireRequest.of(SignedCapture.sign(request,
                new SigningInterceptor().withBoundHeaders("X-Api-Key"))), sent).status, "binds another");
        assertEquals(List.of("REQUIRED_HEADER default", "REQUIRED_HEADER default"), refusals.take());
        // An app that binds it, over OkHttp itself.
        final OkHttpClient client = new OkHttpClient.Builder().addInterceptor(BINDING).build();
        try (Response response = client.newCall(request.newBuilder()
                .url(requiring.url("/api/orders?item=tea")).build()).execute()) {
            assertEquals(200, response.code());
        }
    }

    @ParameterizedTest
    @ValueSource(ints = {0, 2})
    void theInterceptorRefusesToSignWithoutExactlyOneOfEachBoundHeader(int authorizations) {
        final Request.Builder request = new Request.Builder().url(server.url("/api/orders?item=tea"))
                .header("X-Api-Key", "k-1");
        for (int i = 0; i < authorizations; ++i) request.addHeader("Authorization", TOKEN);
        final WireLog wire = new WireLog();
        final OkHttpClient client = new OkHttpClient.Builder().addInterceptor(BINDING).addNetworkInterceptor(wire).build();
        final IOException e = assertThrows(IOException.class, () -> client.newCall(request.build()).execute().close());
        assertTrue(e.getMessage().contains((authorizations == 0 ? "no" : "2") + " authorization header"), e::getMessage);
        assertEquals(0, wire.attempts().size());
    }

    @ParameterizedTest
    @ValueSource(strings = {"Host", "content-length", "Transfer-Encoding", "Connection", "Content-Type", "a b", "",
        "Authorization,authorization"})
    void headersThatCannotBeBoundAreRefusedAtOnce(String names) {
        assertThrows(IllegalArgumentException.class,
                () -> new SigningInterceptor().withBoundHeaders(names.split(",", -1)));
    }

    // The captured request, sent to `to` with `headers` beside its Host and Content-Type.
    private static RawHttp.Response send(TestServer to, WireRequest wire, List<String> headers) throws IOException {
        final List<String> lines = new ArrayList<>();
        lines.add("Host: " + wire.host);
        lines.addAll(headers);
        if (wire.contentType != null) lines.add("Content-Type: " + wire.contentType);
        return RawHttp.send(to.port(), RawHttp.request(wire.method, wire.target(), lines, wire.body));
    }
}
