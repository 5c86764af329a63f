package com.ruxo.sales.http;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;

import com.ruxo.sales.httptest.RawHttp;
import com.ruxo.sales.httptest.Seen;
import com.ruxo.sales.httptest.Setup;
import com.ruxo.sales.httptest.TestKeys;
import com.ruxo.sales.httptest.TestServer;
import com.ruxo.sales.httptest.WireRequest;
import com.ruxo.sales.server.KeyRing;
import com.ruxo.sales.server.SignatureVerifier;
import com.ruxo.sales.server.check.SignatureCheck;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.Map;
import java.util.UUID;
import java.util.concurrent.atomic.AtomicInteger;
import okhttp3.OkHttpClient;
import okhttp3.Request;
import okhttp3.Response;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * The last step of a rotation: the old key retired. A server refuses a request that the retired
 * key signed with {@code Ruxo-Refusal: key}, and its listener learns the retired key's label; the
 * app's interceptor tells its own listener and hands the 401 back as it came, without a retry; a
 * key the server neither holds nor retired is refused without that header.
 *
 * <p>The build's own key is the retired one, so its requests come from the real interceptor and
 * library; the new key stands for the next app build.
 */
class RetiredKeyTest {
    static final byte[] NEW_KEY = "2027 key, newest of the ring".getBytes(StandardCharsets.US_ASCII);
    static final byte[] OTHER_KEY = "a key that no server holds!!".getBytes(StandardCharsets.US_ASCII);

    @TempDir Path dir;

    /** Counts the retired-key refusals the app's interceptor was told of. */
    static final class AppListener implements SigningListener {
        final AtomicInteger keyRetired = new AtomicInteger();

        @Override
        public void keyRetired() {
            keyRetired.incrementAndGet();
        }
    }

    @Test
    void aRetiredKeyIsRefusedSoAndTheAppIsTold() throws Exception {
        final RefusalLog refusals = new RefusalLog();
        final SignatureCheck check = SignatureCheck.builder(KeyRing.builder().add("2027", NEW_KEY).build())
                .retiredKeys(KeyRing.builder().addKeyFile("2025", TestKeys.keyFile()).build())
                .listener(refusals).build();
        final AppListener app = new AppListener();
        final WireLog wire = new WireLog();
        final OkHttpClient client = new OkHttpClient.Builder()
                .addInterceptor(new SigningInterceptor().withListener(app)).addNetworkInterceptor(wire).build();
        try (TestServer server = TestServer.start(Setup.filter(check))) {
            try (Response response = client.newCall(new Request.Builder()
                    .url(server.url("/api/orders?item=tea")).build()).execute()) {
                assertEquals(401, response.code());
                assertEquals("key", response.header("Ruxo-Refusal"));
                assertEquals("refused\n", response.body().string());
            }
            assertEquals(1, app.keyRetired.get());
            assertEquals(1, wire.attempts().size(), "no retry");
            assertEquals(List.of("RETIRED_KEY 2025"), refusals.take());

            // The new app's request passes; one signed with a key that is neither is refused
            // without a reason.
            assertEquals("200 2027", answer(server, NEW_KEY));
            final RawHttp.Response other = signed(OTHER_KEY).sendTo(server.port());
            assertEquals(401, other.status);
            assertFalse(other.headers.containsKey("ruxo-refusal"));
            assertEquals(List.of("SIGNATURE_MISMATCH"), refusals.take());
            assertEquals(1, server.hits());
        }
        assertEquals(1, app.keyRetired.get());
    }

    @Test
    void aContainerMadeFilterReadsItsRetiredKeyFiles() throws Exception {
        final Path newKey = Files.write(dir.resolve("2027.key"), NEW_KEY);
        final Map<String, String> parameters = Map.of(
                "keyFiles", "2027=" + newKey, "retiredKeyFiles", "2025=" + TestKeys.keyFile());
        try (TestServer server = TestServer.start(Setup.filterFromClass(parameters))) {
            final RawHttp.Response retired = signed(Files.readAllBytes(TestKeys.keyFile())).sendTo(server.port());
            assertEquals(401, retired.status);
            assertEquals("key", retired.headers.get("ruxo-refusal"));
            assertEquals("200 2027", answer(server, NEW_KEY));
        }
    }

    private static WireRequest signed(byte[] key) {
        return new HttpVectors.Signed("retired " + UUID.randomUUID()).host("127.0.0.1").own("item=tea")
                .time(System.currentTimeMillis() / 1000).wire(new SignatureVerifier(key));
    }

    // The status of a fresh request signed with `key`, and the label of the key the application saw.
    private static String answer(TestServer server, byte[] key) throws Exception {
        final RawHttp.Response response = signed(key).sendTo(server.port());
        return response.status + " " + (response.status == 200 ? Seen.parse(response.bodyText()).keyLabel : "");
    }
}
