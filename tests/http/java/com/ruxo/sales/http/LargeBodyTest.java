package com.ruxo.sales.http;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.ruxo.sales.httptest.StreamingUpload;
import com.ruxo.sales.httptest.WireRequest;
import okhttp3.FormBody;
import okhttp3.OkHttpClient;
import okhttp3.Request;
import okhttp3.Response;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * A 48 MiB body, with a Content-Length and chunked without one, sent to a server whose JVM has a
 * heap of 256 MiB (the test's JVM options): it is answered with 413 long before the client has
 * sent it, and the server goes on serving.
 */
class LargeBodyTest extends WithSignedServer {
    static final long BODY = 48L << 20;

    @BeforeAll
    static void heapIsSmall() {
        assertTrue(Runtime.getRuntime().maxMemory() <= 256L << 20, "run this test with -Xmx256m");
    }



    @ParameterizedTest(name = "chunked: {0}")
    @ValueSource(booleans = {false, true})
    void a48MiBBodyIsRefusedBeforeItIsSentAndTheServerGoesOn(boolean chunked) throws Exception {
        // A signed form's head; the body that follows is far over the limit.
        final WireRequest signed = WireRequest.of(SignedCapture.sign(new Request.Builder()
                .url(server.url("/api/upload")).post(new FormBody.Builder().add("a", "1").build()).build()));
        final int hits = server.hits();
        for (int round = 0; round < 2; ++round) {
            final StreamingUpload.Result result = StreamingUpload.send(server.port(),
                    "POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + signed.contentType,
                    BODY, chunked);
            assertEquals(413, result.response.status);
            System.out.println("413 after " + result.bodyBytesSentBeforeResponse + " bytes sent");
            assertTrue(result.bodyBytesSentBeforeResponse < 16L << 20,
                    () -> "the answer came after " + result.bodyBytesSentBeforeResponse + " bytes");
        }
        assertEquals(hits, server.hits());
        final OkHttpClient client = new OkHttpClient.Builder().addInterceptor(new SigningInterceptor()).build();
        try (Response response = client.newCall(new Request.Builder().url(server.url("/api/after?ok=1")).build())
                .execute()) {
            assertEquals(200, response.code());
        }
    }
}
