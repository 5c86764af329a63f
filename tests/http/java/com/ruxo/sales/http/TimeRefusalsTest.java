package com.ruxo.sales.http;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;
import com.ruxo.sales.httptest.RawHttp;
import com.ruxo.sales.httptest.Setup;
import com.ruxo.sales.httptest.TestKeys;
import com.ruxo.sales.httptest.TestServer;
import com.ruxo.sales.httptest.WireRequest;
import com.ruxo.sales.server.SignatureVerifier;
import com.ruxo.sales.server.check.SignatureCheck;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.nio.charset.StandardCharsets;
import java.time.Instant;
import java.time.ZoneOffset;
import java.time.format.DateTimeFormatter;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicReference;
import java.util.function.Function;
import java.util.stream.Stream;
import okhttp3.HttpUrl;
import okhttp3.Interceptor;
import okhttp3.MediaType;
import okhttp3.OkHttpClient;
import okhttp3.Protocol;
import okhttp3.Request;
import okhttp3.RequestBody;
import okhttp3.Response;
import okhttp3.ResponseBody;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * Refusals for time over real HTTP: the filter's signed proof; refusals forged by a man in the
 * middle, who lets the server act on the request and then answers the phone with a refusal of his
 * own; a real refusal of a copy that was held back; and the honest correction of a phone clock
 * that is wrong. The application never acts twice, and only an authentic refusal of the very
 * attempt, come back quickly, moves the clock: one held back on its way is ignored.
 */
class TimeRefusalsTest extends WithSignedServer {
    static final MediaType JSON = MediaType.get("application/json; charset=utf-8");
    static final int WINDOW_SECONDS = SignatureCheck.DEFAULT_WINDOW_SECONDS;

    /** What the listener was told. */
    static final class Told implements SigningListener {
        final List<Long> offsets = new CopyOnWriteArrayList<>();
        final List<String> ignored = new CopyOnWriteArrayList<>();

        @Override
        public void clockOffsetAdopted(long offsetMillis) {
            offsets.add(offsetMillis);
        }

        @Override
        public void timeProofIgnored(String reason) {
            ignored.add(reason);
        }
    }

    /**
     * A man in the middle on loopback: a relay that passes the bytes of each connection both ways
     * and, while armed, holds back the response of each new connection by trickling its status
     * line, a byte at a time, over {@code trickleMillis}, so that no read waits long.
     */
    static final class TricklingRelay implements AutoCloseable {
        final ServerSocket listening;
        final int target;
        volatile long trickleMillis;
        private final List<Socket> sockets = new CopyOnWriteArrayList<>();

        TricklingRelay(int target) throws IOException {
            this.target = target;
            listening = new ServerSocket(0, 50, InetAddress.getLoopbackAddress());
            daemon(() -> {
                while (!listening.isClosed()) {
                    try {
                        relay(listening.accept(), trickleMillis);
                    } catch (IOException e) {
                        return; // closed
                    }
                }
            });
        }

        int port() {
            return listening.getLocalPort();
        }

        private void relay(Socket client, long trickle) throws IOException {
            final Socket server = new Socket(InetAddress.getLoopbackAddress(), target);
            sockets.add(client);
            sockets.add(server);
            daemon(() -> copy(client, server, 0));
            daemon(() -> copy(server, client, trickle));
        }

        // Copies from `from` to `to`, the first line slowly when trickle > 0.
        private static void copy(Socket from, Socket to, long trickle) {
            try {
                final InputStream in = from.getInputStream();
                final OutputStream out = to.getOutputStream();
                if (trickle > 0) {
                    final ByteArrayOutputStream line = new ByteArrayOutputStream();
                    for (int b = in.read(); b >= 0; b = in.read()) {
                        line.write(b);
                        if (b == '\n') break;
                    }
                    final byte[] first = line.toByteArray();
                    for (byte b : first) {
                        Thread.sleep(trickle / first.length);
                        out.write(b);
                        out.flush();
                    }
                }
                in.transferTo(out);
            } catch (IOException | InterruptedException e) {
                // One side closed.
            } finally {
                try {
                    to.shutdownOutput();
                } catch (IOException e) {
                    // Closed already.
                }
            }
        }

        private static void daemon(Runnable run) {
            final Thread t = new Thread(run, "trickling-relay");
            t.setDaemon(true);
            t.start();
        }

        @Override
        public void close() throws IOException {
            listening.close();
            for (Socket s : sockets) s.close();
        }
    }

    /**
     * A network interceptor in the place of a man in the middle: it forwards every attempt to the
     * real server, which acts on it, and when armed answers the next attempt itself with the
     * headers that the forgery makes from the request sent.
     */
    static final class ManInTheMiddle implements Interceptor {
        private final AtomicReference<Function<Request, Map<String, String>>> armed = new AtomicReference<>();

        void arm(Function<Request, Map<String, String>> forgery) {
            armed.set(forgery);
        }

        @Override
        public Response intercept(Chain chain) throws IOException {
            final Response real = chain.proceed(chain.request());
            final Function<Request, Map<String, String>> forgery = armed.getAndSet(null);
            if (forgery == null) return real;
            real.close();
            final Response.Builder forged = new Response.Builder()
                    .request(chain.request())
                    .protocol(Protocol.HTTP_1_1)
                    .code(401)
                    .message("Unauthorized")
                    .body(ResponseBody.create(MediaType.get("text/plain"), "refused\n"));
            forgery.apply(chain.request()).forEach(forged::addHeader);
            return forged.build();
        }
    }

    private static Request put() {
        return new Request.Builder().url(server.url("/api/orders/7?item=tea"))
                .put(RequestBody.create(JSON, "{\"count\":1}")).build();
    }

    private static String httpDate(Instant t) {
        return DateTimeFormatter.RFC_1123_DATE_TIME.withZone(ZoneOffset.UTC).format(t);
    }

    // A time refusal's headers: Ruxo-Refusal, Date, and the proof if not null.
    private static Map<String, String> refusal(String date, String proof) {
        final Map<String, String> headers = new LinkedHashMap<>();
        headers.put("Ruxo-Refusal", "time");
        headers.put("Date", date);
        if (proof != null) headers.put("Ruxo-Time", proof);
        return headers;
    }

    // A proof of a time refusal of the request with nonce, signed by verifier.
    private static String proof(SignatureVerifier verifier, String nonce, long serverSeconds) {
        final String text = "ruxo_nonce=" + nonce + "&ruxo_server_time=" + serverSeconds + "&ruxo_window="
                + WINDOW_SECONDS + "&ruxo_clock_skew=60";
        return new String(verifier.sign(text.getBytes(StandardCharsets.US_ASCII)), StandardCharsets.US_ASCII);
    }

    private static long nowSeconds() {
        return System.currentTimeMillis() / 1000;
    }

    static Stream<Arguments> forgeries() throws IOException {
        final Instant now = Instant.now();
        // A genuine proof, from the filter, of another request (a stale one): T is now.
        final RawHttp.Response stale =
                WireRequest.of(SignedCapture.sign(put(), -3_600_000)).sendTo(server.port());
        final String otherProof = stale.headers.get("ruxo-time");
        assertNotNull(otherProof, () -> "the filter's time refusal: " + stale);
        final SignatureVerifier otherKey =
                new SignatureVerifier("another key of 28 bytes, ok.".getBytes(StandardCharsets.US_ASCII));
        // Times that would make the phone retry, were the proof believed.
        final long later = nowSeconds() + 1_200;
        return Stream.of(
                Arguments.of("Date now", forge(r -> refusal(httpDate(now), null))),
                Arguments.of("Date now + W - 1", forge(r -> refusal(httpDate(now.plusSeconds(WINDOW_SECONDS - 1)), null))),
                Arguments.of("Date in 1900", forge(r -> refusal("Mon, 01 Jan 1900 00:00:00 GMT", null))),
                Arguments.of("Date in the year 40000", forge(r -> refusal("Sat, 01 Jan 40000 00:00:00 GMT", null))),
                Arguments.of("a proof of another request", forge(r -> refusal(httpDate(now), otherProof))),
                Arguments.of("a proof whose time was changed", forge(r -> refusal(httpDate(now),
                        proof(TestKeys.verifier(), nonce(r), later).replace("time=" + later, "time=" + (later + 1))))),
                Arguments.of("a proof under another key", forge(r -> refusal(httpDate(now),
                        proof(otherKey, nonce(r), later)))),
                Arguments.of("an authentic proof of a 13-digit time", forge(r -> refusal(httpDate(now),
                        proof(TestKeys.verifier(), nonce(r), 1_000_000_000_000L + nowSeconds())))),
                Arguments.of("two proofs", forge(r -> {
                    final Map<String, String> headers = refusal(httpDate(now), otherProof);
                    headers.put("ruxo-time", otherProof);
                    return headers;
                })));
    }

    // Keeps the lambda's type for the table.
    private static Function<Request, Map<String, String>> forge(Function<Request, Map<String, String>> f) {
        return f;
    }

    private static String nonce(Request sent) {
        return sent.url().queryParameter("ruxo_nonce");
    }

    // The decoded value of a query parameter of a request target ("/path?query").
    private static String queryValue(String target, String name) {
        return HttpUrl.get("http://127.0.0.1" + target).queryParameter(name);
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("forgeries")
    void aForgedRefusalGoesBackAsItCameAndChangesNothing(
            String name, Function<Request, Map<String, String>> forgery) throws IOException {
        final Told told = new Told();
        final ManInTheMiddle man = new ManInTheMiddle();
        final WireLog wire = new WireLog();
        final OkHttpClient client = new OkHttpClient.Builder()
                .addInterceptor(new SigningInterceptor().withListener(told))
                .addNetworkInterceptor(wire)
                .addNetworkInterceptor(man)
                .build();
        final int hits = server.hits();
        man.arm(forgery);
        try (Response response = client.newCall(put()).execute()) {
            assertEquals(401, response.code());
            assertEquals("time", response.header("Ruxo-Refusal"), "the forged refusal, as it came");
            assertEquals("refused\n", response.body().string());
        }
        assertEquals(hits + 1, server.hits(), "the server acted on the forwarded attempt once, and only once");
        assertEquals(1, wire.attempts().size(), "no retry");
        assertEquals(List.of(), told.offsets, "no clock offset adopted");

        // Later calls still pass at once, stamped with the phone's own clock.
        try (Response response = client.newCall(put()).execute()) {
            assertEquals(200, response.code());
        }
        final List<WireLog.Attempt> attempts = wire.attempts();
        assertEquals(2, attempts.size());
        final long stamped = Long.parseLong(queryValue(attempts.get(1).target, "ruxo_time"));
        assertTrue(Math.abs(stamped - nowSeconds()) <= 2, () -> "stamped " + stamped);
        assertEquals(hits + 2, server.hits());
    }

    @Test
    void aRealRefusalOfACopyHeldBackIsReturnedWithoutARetry() throws Exception {
        try (TestServer shortWindow = TestServer.start(
                Setup.filter(TestKeys.verifier()).initParameters(Map.of("windowSeconds", "1")))) {
            final Told told = new Told();
            final AtomicInteger forwarded = new AtomicInteger();
            final AtomicReference<Long> holdMillis = new AtomicReference<>(2_500L);
            final OkHttpClient client = new OkHttpClient.Builder()
                    .addInterceptor(new SigningInterceptor().withListener(told))
                    .addNetworkInterceptor(chain -> {
                        // The attempt held back on its way, past the window, then delivered.
                        try {
                            Thread.sleep(holdMillis.getAndSet(0L));
                        } catch (InterruptedException e) {
                            throw new IOException(e);
                        }
                        forwarded.incrementAndGet();
                        return chain.proceed(chain.request());
                    })
                    .build();
            final Request request = new Request.Builder().url(shortWindow.url("/api/orders/7?item=tea"))
                    .put(RequestBody.create(JSON, "{\"count\":1}")).build();
            try (Response response = client.newCall(request).execute()) {
                assertEquals(401, response.code());
                assertEquals("time", response.header("Ruxo-Refusal"));
                assertNotNull(response.header("Ruxo-Time"));
            }
            assertEquals(1, forwarded.get(), "a copy may still be on its way, so no retry");
            assertEquals(0, shortWindow.hits());
            // The proof is authentic and answers this attempt, so its time is adopted: about none.
            assertEquals(1, told.offsets.size());
            assertTrue(Math.abs(told.offsets.get(0)) <= 1_500, () -> "offset " + told.offsets);

            try (Response response = client.newCall(request).execute()) {
                assertEquals(200, response.code());
            }
            assertEquals(2, forwarded.get());
            assertEquals(1, shortWindow.hits());
        }
    }

    @Test
    void aProofHeldBackOnItsWayIsIgnoredAndAQuickOneIsTakenForTheMiddleOfItsRoundTrip() throws Exception {
        final long aheadMillis = 10_000;
        // A server 10 s ahead, whose window of 5 s refuses a phone on time: each refusal proves its time.
        final SignatureCheck ahead = SignatureCheck.builder(TestKeys.verifier()).windowSeconds(5)
                .clock(java.time.Clock.offset(java.time.Clock.systemUTC(), java.time.Duration.ofMillis(aheadMillis)))
                .build();
        try (TestServer server = TestServer.start(Setup.filter(ahead));
                TricklingRelay man = new TricklingRelay(server.port())) {
            final Told told = new Told();
            final SigningInterceptor signing = new SigningInterceptor().withListener(told);
            final OkHttpClient client = new OkHttpClient.Builder().addInterceptor(signing)
                    .connectionPool(new okhttp3.ConnectionPool(0, 1, java.util.concurrent.TimeUnit.SECONDS)).build();
            final Request get = new Request.Builder()
                    .url("http://127.0.0.1:" + man.port() + "/api/orders?item=tea").build();

            // The genuine refusal, its status line trickled for 6 s (each byte well within the read timeout).
            man.trickleMillis = 6_000;
            long started = System.nanoTime();
            try (Response response = client.newCall(get).execute()) {
                assertEquals(401, response.code());
                assertEquals("time", response.header("Ruxo-Refusal"), "the refusal, as it came");
                assertNotNull(response.header("Ruxo-Time"));
            }
            final long slowMillis = (System.nanoTime() - started) / 1_000_000;
            System.out.println("a proof held back " + slowMillis + " ms: offsets adopted " + told.offsets
                    + ", ignored: " + told.ignored);
            assertTrue(slowMillis >= 6_000, () -> "the relay held it back only " + slowMillis + " ms");
            assertEquals(List.of(), told.offsets, "an offset adopted from a proof held back");
            assertEquals(1, told.ignored.size());
            assertTrue(told.ignored.get(0).contains("round trip took"), told.ignored::toString);

            // A phone that allows for slow networks takes a proof held back less than it allows.
            final Told patient = new Told();
            final OkHttpClient slowNetwork = new OkHttpClient.Builder()
                    .addInterceptor(new SigningInterceptor().withMaxProofRoundTripMillis(5_000).withListener(patient))
                    .connectionPool(new okhttp3.ConnectionPool(0, 1, java.util.concurrent.TimeUnit.SECONDS)).build();
            man.trickleMillis = 2_500;
            started = System.nanoTime();
            try (Response response = slowNetwork.newCall(get).execute()) {
                assertEquals(401, response.code());
            }
            final long heldMillis = (System.nanoTime() - started) / 1_000_000;
            assertEquals(1, patient.offsets.size(), () -> "ignored: " + patient.ignored);
            assertTrue(Math.abs(patient.offsets.get(0) - aheadMillis) <= heldMillis / 2 + 500 + 5,
                    () -> "offset " + patient.offsets + " after " + heldMillis + " ms");

            // Not held back: adopted, for the middle of its round trip.
            man.trickleMillis = 0;
            started = System.nanoTime();
            try (Response response = client.newCall(get).execute()) {
                assertEquals(401, response.code(), "the phone's clock is still its own");
            }
            final long quickMillis = (System.nanoTime() - started) / 1_000_000;
            assertEquals(1, told.offsets.size());
            final long error = Math.abs(told.offsets.get(0) - aheadMillis);
            System.out.println("a quick proof (" + quickMillis + " ms): offset " + told.offsets.get(0) + ", off by " + error);
            assertTrue(error <= quickMillis / 2 + 500 + 5, () -> "off by " + error + " ms after " + quickMillis + " ms");
            try (Response response = client.newCall(get).execute()) {
                assertEquals(200, response.code(), "stamped with the server's time");
            }
            assertEquals(1, server.hits());
        }
    }

    /** A listener that throws changes nothing. */
    static final class Throwing implements SigningListener {
        final AtomicInteger calls = new AtomicInteger();

        @Override
        public void clockOffsetAdopted(long offsetMillis) {
            calls.incrementAndGet();
            throw new IllegalStateException("a listener's own fault");
        }
    }

    @ParameterizedTest
    @ValueSource(longs = {-20 * 60_000, 20 * 60_000})
    void aWrongPhoneClockIsCorrectedOnceAndTheListenerToldTheOffset(long phoneAheadMillis) throws IOException {
        for (boolean throwing : new boolean[] {false, true}) {
            final Told told = new Told();
            final Throwing thrower = new Throwing();
            final WireLog wire = new WireLog();
            final OkHttpClient client = new OkHttpClient.Builder()
                    .addInterceptor(new SigningInterceptor(() -> System.currentTimeMillis() + phoneAheadMillis)
                            .withListener(throwing ? thrower : told))
                    .addNetworkInterceptor(wire)
                    .build();
            final int hits = server.hits();
            for (int call = 0; call < 2; ++call) {
                try (Response response = client.newCall(put()).execute()) {
                    assertEquals(200, response.code(), "throwing listener: " + throwing);
                }
            }
            assertEquals(List.of(401, 200, 200), wire.attempts().stream().map(a -> a.status).collect(
                    java.util.stream.Collectors.toList()), "one refused attempt, its retry, then the next call");
            assertEquals(hits + 2, server.hits());
            if (throwing) {
                assertEquals(1, thrower.calls.get());
            } else {
                assertEquals(1, told.offsets.size());
                assertTrue(Math.abs(told.offsets.get(0) + phoneAheadMillis) <= 1_500, () -> "offset " + told.offsets);
            }
        }
    }

    @Test
    void theFiltersTimeRefusalProvesItsTimeForTheRequestsNonce() throws IOException {
        final WireRequest stale = WireRequest.of(SignedCapture.sign(put(), -3_600_000));
        final long before = nowSeconds();
        final RawHttp.Response response = stale.sendTo(server.port());
        final long after = nowSeconds();
        assertEquals(401, response.status);
        final String proof = response.headers.get("ruxo-time");
        assertNotNull(proof, response::toString);
        final String nonce = queryValue(stale.target(), "ruxo_nonce");
        final int sign = proof.indexOf("&SIGN=");
        final String text = proof.substring(0, sign);
        assertTrue(text.matches("ruxo_nonce=" + nonce + "&ruxo_server_time=\\d+&ruxo_window=300&ruxo_clock_skew=60"), text);
        final long serverSeconds = Long.parseLong(queryValue("/?" + text, "ruxo_server_time"));
        assertTrue(serverSeconds >= before && serverSeconds <= after, text);
        assertEquals(proof, new String(TestKeys.verifier().sign(text.getBytes(StandardCharsets.US_ASCII)),
                StandardCharsets.US_ASCII), "signed under the key, by the library's rule");
    }
}
