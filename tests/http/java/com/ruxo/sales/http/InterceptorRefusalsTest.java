package com.ruxo.sales.http;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.util.stream.Stream;
import okhttp3.HttpUrl;
import okhttp3.MediaType;
import okhttp3.OkHttpClient;
import okhttp3.Request;
import okhttp3.RequestBody;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Requests the interceptor refuses to sign, because the server could not verify them or would
 * refuse them: the call fails with an IOException that says why, and nothing goes on the wire.
 */
class InterceptorRefusalsTest extends WithSignedServer {
    static final MediaType FORM = MediaType.get("application/x-www-form-urlencoded");



    private static Request query(String encodedQuery) {
        return new Request.Builder()
                .url(HttpUrl.get(server.url("/api/orders")).newBuilder().encodedQuery(encodedQuery).build())
                .build();
    }

    private static Request form(byte[] body) {
        return new Request.Builder().url(server.url("/api/orders")).post(RequestBody.create(FORM, body)).build();
    }

    private static Request form(String body) {
        return form(body.getBytes(StandardCharsets.ISO_8859_1));
    }

    private static Request path(String encodedPath) {
        return new Request.Builder().url(server.url(encodedPath)).build();
    }

    private static Request blob(String... headers) {
        final Request.Builder request = new Request.Builder().url(server.url("/api/blob"))
                .put(RequestBody.create(null, new byte[] {1, 2}));
        for (int i = 0; i < headers.length; i += 2) request.addHeader(headers[i], headers[i + 1]);
        return request.build();
    }

    static Stream<Arguments> unsignable() {
        return Stream.of(
                Arguments.of("an empty segment", path("/api//orders"), "empty segment (\"//\") at offset 4"),
                Arguments.of("an empty first segment", path("//api/orders"), "empty segment (\"//\") at offset 0"),
                Arguments.of("a path parameter", path("/api/orders;jsessionid=1"), "a \";\" at offset 11"),
                Arguments.of("an encoded slash", path("/api/a%2fb"), "%2F at offset 6"),
                Arguments.of("an encoded backslash", path("/api/a%5Cb"), "%5C at offset 6"),
                Arguments.of("an encoded 0x00", path("/api/a%00"), "%00 at offset 6"),
                Arguments.of("an encoded percent", path("/api/100%25"), "%25 at offset 8"),
                Arguments.of("a stray percent in the path", path("/api/100%zz"), "\"%\" that starts no escape"),
                Arguments.of("a Content-Type without a body",
                        new Request.Builder().url(server.url("/api/orders?a=1")).header("Content-Type", "text/plain").build(),
                        "without a body binds no Content-Type"),
                Arguments.of("a Content-Encoding without a body",
                        new Request.Builder().url(server.url("/api/orders?a=1")).header("Content-Encoding", "gzip").build(),
                        "without a body binds no Content-Type or Content-Encoding"),
                Arguments.of("two Content-Types", blob("Content-Type", "text/plain", "Content-Type", "text/csv"),
                        "2 Content-Type headers"),
                Arguments.of("two Content-Encodings", blob("Content-Encoding", "gzip", "Content-Encoding", "br"),
                        "2 Content-Encoding headers"),
                Arguments.of("a new reserved name", query("ruxo_content_type=text%2Fplain"), "reserved name \"ruxo_content_type\""),
                Arguments.of("a time refusal's name", form("ruxo_server_time=1"), "reserved name \"ruxo_server_time\""),
                Arguments.of("a form with a query",
                        form("a=1").newBuilder().url(server.url("/api/orders?b=2")).build(), "no query"),
                Arguments.of("a form that is not ASCII", form("city=café".getBytes(StandardCharsets.UTF_8)),
                        "not ASCII at offset 8"),
                Arguments.of("a form with a 0x00 byte", form("a=\0"), "0x00 byte at offset 2"),
                Arguments.of("a reserved name", query("ruxo_time=1"), "reserved name \"ruxo_time\""),
                Arguments.of("SIGN", query("a=1&SIGN=0"), "reserved name \"SIGN\""),
                Arguments.of("a reserved name encoded", query("ruxo%5Fnonce=1"), "reserved name \"ruxo%5Fnonce\""),
                Arguments.of("a reserved name in a form", form("ruxo_path=/x"), "the form body uses the reserved"),
                Arguments.of("a key twice", query("a=1&a=2"), "names \"a\" twice"),
                Arguments.of("a key spelled two ways", query("a=1&%61=2"), "names \"%61\" twice"),
                Arguments.of("a space spelled two ways", form("a+b=1&a%20b=2"), "names \"a%20b\" twice"),
                Arguments.of("a pair without =", query("flag"), "without exactly one \"=\""),
                Arguments.of("a pair with two =", query("a=1=2"), "without exactly one \"=\""),
                Arguments.of("an empty pair", query("a=1&&b=2"), "empty pair at offset 4"),
                Arguments.of("a trailing &", form("a=1&"), "empty pair at offset 4"),
                Arguments.of("an empty key", query("=1"), "empty key"),
                Arguments.of("a malformed escape in a key", query("%zz=1"), "not followed by two hex digits"),
                Arguments.of("a cut escape in a key", query("a%F=1"), "not followed by two hex digits"),
                Arguments.of("a key that is not UTF-8", query("%FF=1"), "does not decode to UTF-8"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("unsignable")
    void theCallFailsBeforeAnythingIsSent(String name, Request request, String message) {
        final WireLog wire = new WireLog();
        final OkHttpClient client = new OkHttpClient.Builder()
                .addInterceptor(new SigningInterceptor())
                .addNetworkInterceptor(wire)
                .build();
        final IOException e = assertThrows(IOException.class, () -> client.newCall(request).execute().close());
        assertTrue(e.getMessage().contains(message), () -> "message: " + e.getMessage());
        assertEquals(0, wire.attempts().size());
        assertEquals(0, server.hits());
    }
}
