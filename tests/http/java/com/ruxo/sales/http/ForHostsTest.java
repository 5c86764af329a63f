package com.ruxo.sales.http;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.ruxo.sales.httptest.TestKeys;
import com.sun.net.httpserver.HttpExchange;
import com.sun.net.httpserver.HttpServer;
import java.io.IOException;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.nio.charset.StandardCharsets;
import java.util.List;
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import okhttp3.FormBody;
import okhttp3.MediaType;
import okhttp3.OkHttpClient;
import okhttp3.Request;
import okhttp3.RequestBody;
import okhttp3.Response;
import org.junit.jupiter.api.Test;

/**
 * One client, one interceptor from {@code forHosts}, two hosts on loopback: the app's own server
 * (127.0.0.1, the filter in front) and a third party reached as "localhost" that answers every
 * request with a time refusal, a forged Date and a proof. The third party never gets a signed
 * request, gets each exactly as the app made it, and cannot move the clock.
 */
class ForHostsTest extends WithSignedServer {
    /** A request as the third party received it. */
    static final class Received {
        final String method;
        final String target;
        final String contentType;
        final byte[] body;

        Received(HttpExchange exchange) throws IOException {
            method = exchange.getRequestMethod();
            target = exchange.getRequestURI().toString();
            contentType = exchange.getRequestHeaders().getFirst("Content-Type");
            body = exchange.getRequestBody().readAllBytes();
        }
    }

    /** The third-party host: the JDK's own HTTP server on 127.0.0.1, answering a forged refusal. */
    static final class ThirdParty implements AutoCloseable {
        final List<Received> received = new CopyOnWriteArrayList<>();
        private final HttpServer http;
        private final ExecutorService threads = Executors.newFixedThreadPool(2);

        ThirdParty(String proof) throws IOException {
            http = HttpServer.create(new InetSocketAddress(InetAddress.getLoopbackAddress(), 0), 0);
            http.createContext("/", exchange -> {
                received.add(new Received(exchange));
                exchange.getResponseHeaders().add("Ruxo-Refusal", "time");
                exchange.getResponseHeaders().add("Ruxo-Time", proof);
                exchange.getResponseHeaders().add("Date", "Mon, 01 Jan 1900 00:00:00 GMT");
                final byte[] body = "refused\n".getBytes(StandardCharsets.US_ASCII);
                exchange.sendResponseHeaders(401, body.length);
                exchange.getResponseBody().write(body);
                exchange.close();
            });
            http.setExecutor(threads);
            http.start();
        }

        String url(String pathAndQuery) {
            return "http://localhost:" + http.getAddress().getPort() + pathAndQuery;
        }

        @Override
        public void close() {
            http.stop(0);
            threads.shutdownNow();
        }
    }

    @Test
    void aThirdPartyGetsTheAppsRequestsUntouchedAndCannotMoveTheClock() throws Exception {
        // A proof signed under the real key, for some nonce, 20 minutes ahead: were the third
        // party's answers read, it would move the clock.
        final String proof = new String(TestKeys.verifier().sign(("ruxo_nonce=" + "ab".repeat(16)
                + "&ruxo_server_time=" + (System.currentTimeMillis() / 1000 + 1_200)
                + "&ruxo_window=300&ruxo_clock_skew=60").getBytes(StandardCharsets.US_ASCII)),
                StandardCharsets.US_ASCII);
        final TimeRefusalsTest.Told told = new TimeRefusalsTest.Told();
        final WireLog wire = new WireLog();
        final OkHttpClient client = new OkHttpClient.Builder()
                .addInterceptor(SigningInterceptor.forHosts("127.0.0.1").withListener(told))
                .addNetworkInterceptor(wire)
                .build();
        try (ThirdParty third = new ThirdParty(proof)) {
            final byte[] json = "{\"a\":\"%7e\"}".getBytes(StandardCharsets.UTF_8);
            final List<Request> requests = List.of(
                    // A query that is not in normal form stays as the app wrote it.
                    new Request.Builder().url(third.url("/api/orders?a=%7e&b=%2f%41")).build(),
                    new Request.Builder().url(third.url("/api/orders"))
                            .post(new FormBody.Builder().add("item", "tea").build()).build(),
                    new Request.Builder().url(third.url("/api//orders"))
                            .put(RequestBody.create(MediaType.get("application/json"), json)).build());
            for (Request request : requests) {
                try (Response response = client.newCall(request).execute()) {
                    assertEquals(401, response.code(), "the third party's answer, as it came");
                }
            }
            assertEquals(3, third.received.size());
            assertEquals("/api/orders?a=%7e&b=%2f%41", third.received.get(0).target);
            assertEquals("item=tea", new String(third.received.get(1).body, StandardCharsets.US_ASCII));
            assertEquals("/api//orders", third.received.get(2).target);
            assertArrayEquals(json, third.received.get(2).body);
            assertEquals("application/json", third.received.get(2).contentType);
            for (Received r : third.received) {
                final String seen = r.target + " " + new String(r.body, StandardCharsets.ISO_8859_1);
                assertTrue(!seen.contains("SIGN") && !seen.contains("ruxo_"), () -> "signed: " + seen);
            }
        }
        assertEquals(List.of(), told.offsets, "the third party moved the clock");

        // The app's own server: signed, stamped with the phone's clock, accepted at once.
        final int hits = server.hits();
        try (Response response = client.newCall(new Request.Builder()
                .url(server.url("/api/orders?a=1")).build()).execute()) {
            assertEquals(200, response.code());
        }
        assertEquals(hits + 1, server.hits());
        assertEquals(4, wire.attempts().size(), "no retry anywhere");
    }

    @Test
    void hostsCompareWithoutCaseAndOthersGoUnsigned() throws IOException {
        final OkHttpClient client = new OkHttpClient.Builder()
                .addInterceptor(SigningInterceptor.forHosts("LocalHost"))
                .build();
        final String localhost = server.url("/api/orders?a=1").replace("127.0.0.1", "localhost");
        try (Response response = client.newCall(new Request.Builder().url(localhost).build()).execute()) {
            assertEquals(200, response.code(), "signed for localhost");
        }
        try (Response response = client.newCall(new Request.Builder()
                .url(server.url("/api/orders?a=1")).build()).execute()) {
            assertEquals(401, response.code(), "127.0.0.1 is another host, so unsigned");
            assertNull(response.header("Ruxo-Refusal"));
        }
    }

    @Test
    void forHostsRefusesNoHostAndHostsThatAreNot() {
        assertThrows(IllegalArgumentException.class, SigningInterceptor::forHosts);
        assertThrows(IllegalArgumentException.class, () -> SigningInterceptor.forHosts("api.example.com", "a b"));
        assertThrows(NullPointerException.class, () -> SigningInterceptor.forHosts("api.example.com", null));
    }
}
