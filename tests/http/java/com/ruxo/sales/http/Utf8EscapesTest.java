package com.ruxo.sales.http;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.ruxo.sales.httptest.RawHttp;
import com.ruxo.sales.httptest.Seen;
import com.ruxo.sales.httptest.TestKeys;
import com.ruxo.sales.httptest.TestServer;
import com.ruxo.sales.httptest.WireRequest;
import java.io.IOException;
import java.util.UUID;
import okhttp3.OkHttpClient;
import okhttp3.Request;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * Escapes in the path and the query must spell well-formed UTF-8: a request signed with the
 * server's key for a path or query whose escapes do not is refused without reaching the
 * application or using up its nonce (Tomcat 10.1 refuses such a path itself, with 400, before
 * the filter); one whose escapes do passes, and the application reads the characters. The
 * interceptor refuses to sign the ones the server would refuse.
 */
class Utf8EscapesTest extends WithSignedServer {
    @ParameterizedTest(name = "{0} {1}")
    @CsvSource({
        // what, escapes, UTF-8: the character they spell, or "-" for none
        "overlong form of A, %C1%81, -",
        "surrogate U+D800, %ED%A0%80, -",
        "above U+10FFFF, %F4%90%80%80, -",
        "lone continuation byte, %80, -",
        "lead byte before a letter, %E9x, -",
        "lead byte at the end, %E9, -",
        "two-byte sequence cut, %C3, -",
        "three-byte sequence cut, %E2%82, -",
        "u with diaeresis, %C3%BC, \u00fc",
        "euro sign, %E2%82%AC, \u20ac",
        "grinning face, %F0%9F%98%80, \ud83d\ude00",
    })
    void escapesMustSpellUtf8InThePathAndInTheQuery(String what, String escapes, String character)
            throws IOException {
        final boolean utf8 = !character.equals("-");
        final WireRequest inPath = signed("/api/x" + escapes, "a=1");
        final WireRequest inQuery = signed("/api/x", "q=x" + escapes);
        final int hits = server.hits(), calls = store.calls();
        final RawHttp.Response path = inPath.sendTo(server.port());
        final RawHttp.Response query = inQuery.sendTo(server.port());
        if (utf8) {
            assertEquals(200, path.status, path::toString);
            assertEquals("/api/x" + escapes, Seen.parse(path.bodyText()).uri);
            assertEquals(200, query.status, query::toString);
            assertEquals("x" + character, Seen.parse(query.bodyText()).parameters.get("q"));
            assertEquals(hits + 2, server.hits());
            return;
        }
        final int refusedPath = TestServer.containerName().equals("tomcat10") ? 400 : 401;
        assertEquals(refusedPath, path.status, path::toString);
        assertEquals(401, query.status, query::toString);
        assertEquals(hits, server.hits(), "it reached the application");
        assertEquals(calls, store.calls(), "it used up a nonce");

        final OkHttpClient client = new OkHttpClient.Builder().addInterceptor(new SigningInterceptor()).build();
        for (String url : new String[] {"/api/x" + escapes + "?a=1", "/api/x?q=x" + escapes}) {
            final IOException e = assertThrows(IOException.class,
                    () -> client.newCall(new Request.Builder().url(server.url(url)).build()).execute().close());
            assertTrue(e.getMessage().contains("do not spell UTF-8"), e::getMessage);
        }
        assertEquals(hits, server.hits());
    }

    // A GET signed now with the server's key, as the interceptor would sign it but for the rule.
    private static WireRequest signed(String path, String own) {
        return new HttpVectors.Signed("utf8 " + UUID.randomUUID()).host("127.0.0.1").path(path).own(own)
                .time(System.currentTimeMillis() / 1000).wire(TestKeys.verifier());
    }
}
