package com.ruxo.sales.http;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.ruxo.sales.httptest.Seen;
import java.io.IOException;
import java.util.Map;
import java.util.stream.Stream;
import okhttp3.HttpUrl;
import okhttp3.OkHttpClient;
import okhttp3.Request;
import okhttp3.Response;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Paths and queries that the app writes out of normal form are sent in it, and the application
 * reads what the app sent; the dot segments that OkHttp resolves before the interceptor sees a
 * URL are refused all the same.
 */
class NormalFormTest extends WithSignedServer {
    static Stream<Arguments> rewritten() {
        final HttpUrl base = HttpUrl.get(server.url("/"));
        return Stream.of(
                // app's path and query, the request URI and query sent, what the application reads
                Arguments.of(HttpUrl.get(server.url("/api/%7euser/%41b%2c")), "/api/~user/Ab%2C", null, Map.of()),
                Arguments.of(HttpUrl.get(server.url("/api/[x]")), "/api/%5Bx%5D", null, Map.of()),
                Arguments.of(HttpUrl.get(server.url("/api/orders?q={x}&r=[1]|^`\\")), "/api/orders",
                        "q=%7Bx%7D&r=%5B1%5D%7C%5E%60%5C", Map.of("q", "{x}", "r", "[1]|^`\\")),
                Arguments.of(HttpUrl.get(server.url("/api/orders?s=%41%zz%7e%2b&%74=1")), "/api/orders",
                        "s=A%25zz~%2B&t=1", Map.of("s", "A%zz~+", "t", "1")),
                Arguments.of(base.newBuilder().addPathSegments("api/orders").addQueryParameter("name~", "v~ 1").build(),
                        "/api/orders", "name~=v~%201", Map.of("name~", "v~ 1")));
    }

    @ParameterizedTest
    @MethodSource("rewritten")
    void theAppsTextGoesInNormalFormAndReadsTheSame(
            HttpUrl url, String uri, String query, Map<String, String> parameters) throws IOException {
        final OkHttpClient client = new OkHttpClient.Builder().addInterceptor(new SigningInterceptor()).build();
        try (Response response = client.newCall(new Request.Builder().url(url).build()).execute()) {
            assertEquals(200, response.code());
            final Seen seen = Seen.parse(response.body().string());
            assertEquals(uri, seen.uri);
            assertEquals(query, seen.query);
            assertEquals(parameters, seen.parameters);
        }
    }

    @ParameterizedTest
    @CsvSource({"/a/./b, \".\"", "/a/../b, \"..\"", "/a/%2E%2E/b, \"..\"", "/a/.%2e, \"..\"", "/., \".\"",
                "/a\\b, \"\\\"", "a/b, start with"})
    void dotSegmentsAndBackslashesAreRefusedEvenWhereOkHttpWouldResolveThem(String path, String message) {
        final IOException e = assertThrows(IOException.class, () -> NormalForm.path(path));
        assertTrue(e.getMessage().contains(message), e::getMessage);
    }
}
