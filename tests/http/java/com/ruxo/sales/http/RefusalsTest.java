package com.ruxo.sales.http;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import com.ruxo.sales.httptest.RawHttp;
import com.ruxo.sales.httptest.RecordingNonceStore;
import com.ruxo.sales.httptest.Setup;
import com.ruxo.sales.httptest.StreamingUpload;
import com.ruxo.sales.httptest.TestKeys;
import com.ruxo.sales.httptest.TestServer;
import com.ruxo.sales.httptest.WireRequest;
import com.ruxo.sales.server.check.Refusal;
import com.ruxo.sales.server.check.SignatureCheck;
import com.ruxo.sales.server.check.SignatureListener;
import com.ruxo.sales.util.CoreApi;
import java.io.IOException;
import java.net.InetAddress;
import java.net.Socket;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.security.SecureRandom;
import java.text.SimpleDateFormat;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.logging.Handler;
import java.util.logging.LogRecord;
import java.util.logging.Logger;
import java.util.stream.Stream;
import okhttp3.FormBody;
import okhttp3.MediaType;
import okhttp3.OkHttpClient;
import okhttp3.Request;
import okhttp3.RequestBody;
import okhttp3.Response;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * Requests the filter refuses for what they are rather than for a tampered byte: old and future
 * timestamps, hostile inputs, oversized bodies, a failing nonce store; and the interceptor's
 * recovery from a phone clock that is wrong. Path variants, which the containers answer
 * differently, are in ContainerAnswersTest.
 */
class RefusalsTest extends WithSignedServer {



    private static Request get(String pathAndQuery) {
        return new Request.Builder().url("http://127.0.0.1" + pathAndQuery).build();
    }

    // ---- Time ---------------------------------------------------------------------------------

    @ParameterizedTest
    @ValueSource(longs = {-301_000, 302_000, -3_600_000, 86_400_000})
    void timestampsOutsideTheWindowAreRefusedForTimeWithTheServersDate(long offsetMillis) throws Exception {
        final WireRequest r = WireRequest.of(SignedCapture.sign(get("/api/orders?a=1"), offsetMillis));
        final int hits = server.hits(), calls = store.calls();
        final long before = System.currentTimeMillis();
        final RawHttp.Response response = r.sendTo(server.port());
        assertEquals(401, response.status);
        assertEquals("time", response.headers.get("ruxo-refusal"));
        final SimpleDateFormat http = new SimpleDateFormat("EEE, dd MMM yyyy HH:mm:ss zzz", Locale.US);
        final long date = http.parse(response.headers.get("date")).getTime();
        assertTrue(date >= before - 2_000 && date <= System.currentTimeMillis() + 1_000,
                () -> "Date " + response.headers.get("date"));
        assertEquals(hits, server.hits());
        assertEquals(calls, store.calls(), "a stale request consulted the nonce store");
    }

    @ParameterizedTest
    @ValueSource(longs = {-290_000, 290_000})
    void timestampsInsideTheWindowPass(long offsetMillis) throws Exception {
        assertEquals(200, WireRequest.of(SignedCapture.sign(get("/api/orders?a=1"), offsetMillis))
                .sendTo(server.port()).status);
    }

    @ParameterizedTest
    @ValueSource(longs = {-20 * 60_000, 20 * 60_000})
    void aPhoneClockTwentyMinutesOffIsCorrectedByOneRetry(long offsetMillis) throws IOException {
        final WireLog wire = new WireLog();
        final OkHttpClient client = new OkHttpClient.Builder()
                .addInterceptor(new SigningInterceptor(() -> System.currentTimeMillis() + offsetMillis))
                .addNetworkInterceptor(wire)
                .build();
        final int hits = server.hits();
        try (Response response = client.newCall(get("/api/orders?first=1").newBuilder()
                .url(server.url("/api/orders?first=1")).build()).execute()) {
            assertEquals(200, response.code());
        }
        List<WireLog.Attempt> attempts = wire.attempts();
        assertEquals(2, attempts.size(), "the refused attempt and its retry");
        assertEquals(401, attempts.get(0).status);
        assertEquals(200, attempts.get(1).status);
        assertNotEquals(attempts.get(0).target, attempts.get(1).target, "a fresh time and nonce");

        // The offset is kept: the next request, a form, passes at once.
        try (Response response = client.newCall(new Request.Builder().url(server.url("/api/orders"))
                .post(new FormBody.Builder().add("second", "2").build()).build()).execute()) {
            assertEquals(200, response.code());
        }
        attempts = wire.attempts();
        assertEquals(3, attempts.size());
        assertEquals(hits + 2, server.hits());
    }

    @Test
    void otherRefusalsAreNotRetried() throws IOException {
        final WireLog wire = new WireLog();
        final OkHttpClient client = new OkHttpClient.Builder()
                .addInterceptor(new SigningInterceptor())
                // A proxy that sends the signed request elsewhere: refused for its path.
                .addNetworkInterceptor(chain -> chain.proceed(chain.request().newBuilder()
                        .url(chain.request().url().newBuilder().encodedPath("/api/other").build())
                        .build()))
                .addNetworkInterceptor(wire)
                .build();
        try (Response response = client.newCall(new Request.Builder()
                .url(server.url("/api/orders?a=1")).build()).execute()) {
            assertEquals(401, response.code());
        }
        assertEquals(1, wire.attempts().size());
    }

    // ---- Hostile input: never a 5xx, never the application ------------------------------------

    private static final SecureRandom RANDOM = new SecureRandom();

    private static String nonce() {
        final byte[] b = new byte[16];
        RANDOM.nextBytes(b);
        return Hex.lower(b);
    }

    // The bound pairs of an honest GET of /api/x, now.
    private static String bound() {
        return BoundParameters.text("GET", "/api/x", "127.0.0.1", null, null, null, null, null,
                System.currentTimeMillis() / 1000, nonce());
    }

    private static WireRequest signedGet(String params) {
        return new WireRequest("GET", "/api/x", CoreApi.get(null, params), null, new byte[0]);
    }

    static Stream<Arguments> hostile() {
        final long now = System.currentTimeMillis() / 1000;
        final String method = "ruxo_method=GET&ruxo_path=/api/x";
        final String signedBound = CoreApi.get(null, bound());
        final String hash = signedBound.substring(signedBound.length() - 32);
        final byte[] empty = new byte[0];
        return Stream.of(
                Arguments.of("a malformed escape in a key", signedGet("k%zz=1&" + bound())),
                Arguments.of("a key that is not UTF-8", signedGet("k%FF=1&" + bound())),
                Arguments.of("a key twice", signedGet("a=1&a=2&" + bound())),
                Arguments.of("a key spelled two ways", signedGet("a=1&%61=2&" + bound())),
                Arguments.of("a pair without =", signedGet("flag&" + bound())),
                Arguments.of("no nonce", signedGet(method + "&ruxo_time=" + now)),
                Arguments.of("no time", signedGet(method + "&ruxo_nonce=" + nonce())),
                Arguments.of("no method", signedGet("ruxo_path=/api/x&ruxo_time=" + now + "&ruxo_nonce=" + nonce())),
                Arguments.of("no path", signedGet("ruxo_method=GET&ruxo_time=" + now + "&ruxo_nonce=" + nonce())),
                Arguments.of("a short nonce", signedGet(method + "&ruxo_time=" + now + "&ruxo_nonce=" + nonce().substring(1))),
                Arguments.of("an upper-case nonce", signedGet(method + "&ruxo_time=" + now + "&ruxo_nonce=" + nonce().toUpperCase(Locale.ROOT))),
                Arguments.of("a time with a leading zero", signedGet(method + "&ruxo_time=0" + now + "&ruxo_nonce=" + nonce())),
                Arguments.of("a negative time", signedGet(method + "&ruxo_time=-" + now + "&ruxo_nonce=" + nonce())),
                Arguments.of("a time of 13 digits", signedGet(method + "&ruxo_time=9999999999999&ruxo_nonce=" + nonce())),
                Arguments.of("a time in milliseconds", signedGet(method + "&ruxo_time=" + now * 1000 + "&ruxo_nonce=" + nonce())),
                Arguments.of("a short body hash", signedGet(bound() + "&ruxo_body_sha256=abc")),
                Arguments.of("a body hash for no body", signedGet(bound() + "&ruxo_body_sha256=" + "ab".repeat(32))),
                Arguments.of("an upper-case signature",
                        new WireRequest("GET", "/api/x", signedBound.substring(0, signedBound.length() - 32)
                                + hash.toUpperCase(Locale.ROOT), null, empty)),
                Arguments.of("no query", new WireRequest("GET", "/api/x", null, null, empty)),
                Arguments.of("an empty query", new WireRequest("GET", "/api/x", "", null, empty)),
                Arguments.of("SIGN alone", new WireRequest("GET", "/api/x", "SIGN=" + hash, null, empty)),
                Arguments.of("raw UTF-8 in the query",
                        new WireRequest("GET", "/api/x", "city=\u00c3\u00a9&" + signedBound, null, empty)),
                Arguments.of("raw UTF-8 in a form body",
                        new WireRequest("POST", "/api/x", null, "application/x-www-form-urlencoded",
                                ("city=\u00c3\u00a9&" + bound()).getBytes(StandardCharsets.ISO_8859_1))),
                Arguments.of("an empty form body",
                        new WireRequest("POST", "/api/x", null, "application/x-www-form-urlencoded", empty)),
                Arguments.of("a form body that is not a form",
                        new WireRequest("POST", "/api/x", null, "application/x-www-form-urlencoded; charset=utf-8",
                                "{\"amount\":1}".getBytes(StandardCharsets.US_ASCII))),
                Arguments.of("a form in upper case with a query",
                        new WireRequest("POST", "/api/x", signedBound, "APPLICATION/X-WWW-FORM-URLENCODED",
                                "amount=1".getBytes(StandardCharsets.US_ASCII))));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("hostile")
    void hostileInputIsRefusedWithoutA5xx(String name, WireRequest request) throws IOException {
        final int hits = server.hits();
        final RawHttp.Response response = request.sendTo(server.port());
        assertTrue(response.status >= 400 && response.status < 500, () -> name + ": " + response);
        assertEquals(hits, server.hits(), name + " reached the application");
    }

    @ParameterizedTest
    @ValueSource(strings = {"Content-Length: 100", "Transfer-Encoding: chunked"})
    void aBodyCutShortIsRefusedWithoutA5xx(String framing) throws IOException {
        final String form = CoreApi.get(null, BoundParameters.text("POST", "/api/x", "127.0.0.1",
                "application/x-www-form-urlencoded", null, null, null, null, System.currentTimeMillis() / 1000,
                nonce()));
        final String part = framing.startsWith("Transfer") ? "20\r\n" + form.substring(0, 16) : form.substring(0, 10);
        final int hits = server.hits();
        try (Socket socket = new Socket(InetAddress.getLoopbackAddress(), server.port())) {
            socket.setSoTimeout(20_000);
            socket.getOutputStream().write(("POST /api/x HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                    + "Content-Type: application/x-www-form-urlencoded\r\n" + framing + "\r\n\r\n" + part)
                    .getBytes(StandardCharsets.US_ASCII));
            socket.shutdownOutput();
            final RawHttp.Response response = RawHttp.read(socket.getInputStream());
            assertTrue(response.status >= 400 && response.status < 500, response::toString);
        }
        assertEquals(hits, server.hits());
    }

    // ---- The body limit -----------------------------------------------------------------------

    @Test
    void aBodyOfExactlyTheLimitPassesAndOneByteMoreIs413() throws Exception {
        final OkHttpClient client = new OkHttpClient.Builder().addInterceptor(new SigningInterceptor()).build();
        final byte[] limit = new byte[TestServer.defaultMaxBodyBytes()];
        final Request atLimit = new Request.Builder().url(server.url("/api/blob"))
                .put(RequestBody.create(MediaType.get("application/octet-stream"), limit)).build();
        try (Response response = client.newCall(atLimit).execute()) {
            assertEquals(200, response.code());
        }
        final WireRequest over = WireRequest.of(SignedCapture.sign(
                get("/api/blob").newBuilder().put(RequestBody.create(
                        MediaType.get("application/octet-stream"), new byte[limit.length + 1])).build()));
        final int hits = server.hits();
        for (boolean chunked : new boolean[] {false, true}) {
            final StreamingUpload.Result result = StreamingUpload.send(server.port(),
                    "PUT " + over.target() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + over.contentType,
                    over.body.length, chunked);
            assertEquals(413, result.response.status, () -> "chunked " + chunked);
            assertEquals("close", result.response.headers.get("connection"));
        }
        assertEquals(hits, server.hits());
    }

    // ---- A filter the container makes, as web.xml declares it ---------------------------------

    @Test
    void aFilterMadeFromItsClassServesWithItsKeyFileAndFailsTheStartWithout() throws Exception {
        try (TestServer own = TestServer.start(Setup.filterFromClass(
                Map.of("keyFile", TestKeys.keyFile().toString(), "windowSeconds", "60")))) {
            assertEquals(200, WireRequest.of(SignedCapture.sign(get("/api/orders?a=1")))
                    .sendTo(own.port()).status);
            assertEquals(401, WireRequest.of(SignedCapture.sign(get("/api/orders?a=1"), -90_000))
                    .sendTo(own.port()).status, "outside the init-parameter's window of 60 s");
            assertEquals(1, own.hits());
        }
        // Its init fails without a key file: the server must not start and answer 503s.
        assertThrows(Exception.class, () -> TestServer.start(Setup.filterFromClass(Map.of())).close());
    }

    // ---- The nonce store ----------------------------------------------------------------------

    // ---- A body read before the filter -------------------------------------------------------

    @Test
    void aFormWhoseBodyAFilterAheadConsumedIsRefusedForThatReason() throws Exception {
        final List<Refusal> refusals = new CopyOnWriteArrayList<>();
        final SignatureCheck check = SignatureCheck.builder(TestKeys.verifier())
                .listener(new SignatureListener() {
                    @Override
                    public void refused(Refusal refusal) {
                        refusals.add(refusal);
                    }
                })
                .build();
        try (TestServer own = TestServer.start(Setup.filter(check).parametersReadFirst())) {
            final OkHttpClient client = new OkHttpClient.Builder().addInterceptor(new SigningInterceptor()).build();
            try (Response response = client.newCall(new Request.Builder().url(own.url("/api/orders"))
                    .post(new FormBody.Builder().add("item", "tea").build()).build()).execute()) {
                assertEquals(401, response.code());
            }
            assertEquals(List.of(Refusal.BODY_READ_EARLY), refusals);
            // A query-signed request loses nothing to a filter that reads parameters first.
            try (Response response = client.newCall(new Request.Builder()
                    .url(own.url("/api/orders?item=tea")).build()).execute()) {
                assertEquals(200, response.code());
            }
            assertEquals(1, own.hits());
        }
    }

    @Test
    void aFailingNonceStoreFailsClosedWith503() throws Exception {
        final RecordingNonceStore failing = new RecordingNonceStore();
        try (TestServer own = TestServer.start(Setup.filter(TestKeys.verifier(), failing))) {
            final OkHttpClient client = new OkHttpClient.Builder().addInterceptor(new SigningInterceptor()).build();
            final Request request = new Request.Builder().url(own.url("/api/orders?a=1")).build();
            failing.setFailing(true);
            try (Response response = client.newCall(request).execute()) {
                assertEquals(503, response.code());
                assertEquals("unavailable\n", response.body().string());
            }
            assertEquals(0, own.hits());
            failing.setFailing(false);
            try (Response response = client.newCall(request).execute()) {
                assertEquals(200, response.code());
            }
        }
    }

    // ---- The log ------------------------------------------------------------------------------

    @Test
    void eachRefusalLogsOneLineWithoutTheSignatureOrTheKey() throws Exception {
        final List<LogRecord> records = new ArrayList<>();
        final Handler handler = new Handler() {
            @Override
            public synchronized void publish(LogRecord record) {
                records.add(record);
            }

            @Override
            public void flush() {}

            @Override
            public void close() {}
        };
        // The parent of both adapters' loggers (com.ruxo.sales.server.servlet and .jakarta).
        final Logger logger = Logger.getLogger("com.ruxo.sales.server");
        logger.addHandler(handler);
        final List<String> signatures = new ArrayList<>();
        try {
            final List<WireRequest> refused = new ArrayList<>();
            final WireRequest honest = WireRequest.of(SignedCapture.sign(get("/api/orders?a=1")));
            refused.add(honest.withPath("/api/admin"));
            refused.add(honest.withQuery(honest.query.replace("a=1", "a=2")));
            refused.add(WireRequest.of(SignedCapture.sign(get("/api/orders?a=1"), -3_600_000)));
            refused.add(honest);
            refused.add(honest);
            for (WireRequest r : refused) {
                signatures.add(r.query.substring(r.query.length() - 32));
                r.sendTo(server.port());
            }
            synchronized (handler) {
                assertEquals(4, records.size(), "one line per refusal (the first send of honest passed)");
            }
        } finally {
            logger.removeHandler(handler);
        }
        final byte[] key = Files.readAllBytes(TestKeys.keyFile());
        final String keyText = new String(key, StandardCharsets.ISO_8859_1);
        for (LogRecord record : records) {
            final String line = record.getMessage();
            assertTrue(line.startsWith("refused GET /api/"), line);
            assertFalse(line.contains("\n") || line.contains("\r"), line);
            assertFalse(line.contains("SIGN") || line.contains(keyText) || line.contains(Hex.lower(key)), line);
            for (String signature : signatures) assertFalse(line.contains(signature), line);
        }
    }
}
