package com.ruxo.sales.http;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.ruxo.sales.httptest.RawHttp;
import com.ruxo.sales.httptest.Seen;
import com.ruxo.sales.httptest.TestServer;
import com.ruxo.sales.httptest.WireRequest;
import java.nio.charset.StandardCharsets;
import java.util.List;
import java.util.stream.Stream;
import okhttp3.Request;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * A captured honest GET of {@code /api/orders?a=1}, sent again with its request line changed:
 * what each container answers before the filter runs, and where the filter runs, its own answer.
 * The containers differ; the table says, for each change, what Jetty 9.4, Tomcat 9 and Tomcat
 * 10.1 answer (measured on them): {@link #FILTER}, the filter's refusal (401): the request
 * reached it, and it refused it without running the application or using up the nonce; {@link
 * #APP}: the same request in another spelling, which passes once (200); or a status that the
 * container answers with itself, before the filter and the application.
 */
class ContainerAnswersTest extends WithSignedServer {
    /** The columns of {@link #answers()}. */
    static final List<String> CONTAINERS = List.of("jetty9", "tomcat9", "tomcat10");
    /** The filter refuses it: 401. */
    static final String FILTER = "filter";
    /** It reaches the application: 200. */
    static final String APP = "app";

    /** The table: the change, the request line ({@code SIGNED} the signed query), the answers. */
    static Stream<Arguments> answers() {
        return Stream.of(
                // The path. The filter gets every one that the container lets through, and it
                // refuses each: the path is not the one signed.
                row("an encoded slash", "GET /api%2Forders?SIGNED HTTP/1.1", FILTER, "400", "400"),
                row("an encoded slash, lower case", "GET /api%2forders?SIGNED HTTP/1.1", FILTER, "400", "400"),
                row("an encoded backslash", "GET /api/orders%5Cx?SIGNED HTTP/1.1", FILTER, "400", "400"),
                row("a backslash", "GET /api\\orders?SIGNED HTTP/1.1", FILTER, "400", "400"),
                row("a path parameter", "GET /api/orders;x=1?SIGNED HTTP/1.1", FILTER, FILTER, FILTER),
                row("a path parameter inside", "GET /api;x=1/orders?SIGNED HTTP/1.1", FILTER, FILTER, FILTER),
                row("raw UTF-8 in the path", "GET /api/orders/caf\u00c3\u00a9?SIGNED HTTP/1.1", FILTER, "400", "400"),
                row("an empty segment", "GET /api//orders?SIGNED HTTP/1.1", FILTER, FILTER, FILTER),
                row("an empty first segment", "GET //api/orders?SIGNED HTTP/1.1", FILTER, FILTER, FILTER),
                row("a trailing slash", "GET /api/orders/?SIGNED HTTP/1.1", FILTER, FILTER, FILTER),
                row("a dot segment", "GET /api/./orders?SIGNED HTTP/1.1", FILTER, FILTER, FILTER),
                row("a final dot segment", "GET /api/orders/.?SIGNED HTTP/1.1", FILTER, FILTER, FILTER),
                row("a dot-dot segment", "GET /api/x/../orders?SIGNED HTTP/1.1", FILTER, FILTER, FILTER),
                row("a dot-dot segment to elsewhere", "GET /api/orders/../admin?SIGNED HTTP/1.1", FILTER, FILTER, FILTER),
                row("dot-dot segments above the root", "GET /api/../../orders?SIGNED HTTP/1.1", "400", "400", "400"),
                row("a dot-dot segment first", "GET /../api/orders?SIGNED HTTP/1.1", "400", "400", "400"),
                row("an encoded dot segment", "GET /api/%2e/orders?SIGNED HTTP/1.1", FILTER, FILTER, FILTER),
                row("an encoded dot-dot segment", "GET /api/orders/%2e%2e/orders?SIGNED HTTP/1.1", FILTER, FILTER, FILTER),
                row("an encoded dot", "GET /api/orders%2e?SIGNED HTTP/1.1", FILTER, FILTER, FILTER),
                row("an encoded NUL", "GET /api/orders%00?SIGNED HTTP/1.1", "400", "400", "400"),
                row("an encoded percent", "GET /api/orders%25?SIGNED HTTP/1.1", FILTER, FILTER, FILTER),
                row("an encoded space", "GET /api/orders%20?SIGNED HTTP/1.1", FILTER, FILTER, FILTER),
                row("an escaped unreserved char", "GET /api/%6Frders?SIGNED HTTP/1.1", FILTER, FILTER, FILTER),
                row("an escaped unreserved char, lower case", "GET /api/%6frders?SIGNED HTTP/1.1", FILTER, FILTER, FILTER),
                row("a malformed escape", "GET /api/or%zzders?SIGNED HTTP/1.1", "400", "400", "400"),
                row("a cut escape", "GET /api/orders%?SIGNED HTTP/1.1", FILTER, "400", "400"),
                row("another case", "GET /API/orders?SIGNED HTTP/1.1", FILTER, FILTER, FILTER),
                // The query: an unsigned pair first, which the filter refuses.
                row("raw UTF-8 in the query", "GET /api/orders?city=caf\u00c3\u00a9&SIGNED HTTP/1.1", FILTER, "400", "400"),
                row("a raw { in the query", "GET /api/orders?q={x}&SIGNED HTTP/1.1", FILTER, "400", "400"),
                row("a raw [ in the query", "GET /api/orders?q=[1]&SIGNED HTTP/1.1", FILTER, "400", "400"),
                row("a raw | in the query", "GET /api/orders?q=|&SIGNED HTTP/1.1", FILTER, "400", "400"),
                row("a raw \" in the query", "GET /api/orders?q=\"&SIGNED HTTP/1.1", FILTER, "400", "400"),
                row("a raw < in the query", "GET /api/orders?q=<&SIGNED HTTP/1.1", FILTER, "400", "400"),
                row("a raw ^ in the query", "GET /api/orders?q=^&SIGNED HTTP/1.1", FILTER, "400", "400"),
                row("a raw ` in the query", "GET /api/orders?q=`&SIGNED HTTP/1.1", FILTER, "400", "400"),
                row("a raw \\ in the query", "GET /api/orders?q=\\&SIGNED HTTP/1.1", FILTER, "400", "400"),
                row("a raw # in the query", "GET /api/orders?q=#&SIGNED HTTP/1.1", FILTER, "400", "400"),
                row("an encoded NUL in the query", "GET /api/orders?q=%00&SIGNED HTTP/1.1", FILTER, FILTER, FILTER),
                row("a malformed escape in the query", "GET /api/orders?q=%zz&SIGNED HTTP/1.1", FILTER, FILTER, FILTER),
                // The rest of the request line.
                row("the target in absolute form", "GET http://127.0.0.1/api/orders?SIGNED HTTP/1.1", APP, APP, APP),
                row("HTTP/1.0", "GET /api/orders?SIGNED HTTP/1.0", APP, APP, APP),
                row("an unknown method", "FOO /api/orders?SIGNED HTTP/1.1", FILTER, FILTER, FILTER),
                row("the method in lower case", "get /api/orders?SIGNED HTTP/1.1", FILTER, FILTER, FILTER),
                row("TRACE", "TRACE /api/orders?SIGNED HTTP/1.1", FILTER, "405", "405"),
                row("CONNECT", "CONNECT 127.0.0.1:80 HTTP/1.1", FILTER, "400", "501"),
                row("OPTIONS *", "OPTIONS * HTTP/1.1", FILTER, "200", "200"),
                row("a target of *", "GET * HTTP/1.1", "400", "400", "400"),
                row("a target without /", "GET api/orders?SIGNED HTTP/1.1", "400", "400", "400"),
                row("HTTP/1.2", "GET /api/orders?SIGNED HTTP/1.2", "505", "505", "505"),
                row("HTTP/2.0", "GET /api/orders?SIGNED HTTP/2.0", "426", "505", "505"),
                row("another protocol", "GET /api/orders?SIGNED FOO/1.1", "505", "400", "400"));
    }

    private static Arguments row(String change, String requestLine, String jetty9, String tomcat9,
            String tomcat10) {
        return Arguments.of(change, requestLine, new String[] {jetty9, tomcat9, tomcat10});
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("answers")
    void eachContainerAnswersAsTheTableSays(String change, String requestLine, String[] answers)
            throws Exception {
        final int column = CONTAINERS.indexOf(TestServer.containerName());
        assertTrue(column >= 0, () -> "no column for " + TestServer.containerName());
        final String answer = answers[column];
        final boolean byFilter = answer.equals(FILTER);
        final int expected = byFilter ? 401 : answer.equals(APP) ? 200 : Integer.parseInt(answer);
        final WireRequest honest = WireRequest.of(SignedCapture.sign(
                new Request.Builder().url("http://127.0.0.1/api/orders?a=1").build()));
        final byte[] request = (requestLine.replace("SIGNED", honest.query)
                + "\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n").getBytes(StandardCharsets.ISO_8859_1);
        final int hits = server.hits(), calls = store.calls();
        final RawHttp.Response response = RawHttp.send(server.port(), request);
        assertEquals(expected, response.status, response::toString);
        if (answer.equals(APP)) {
            assertEquals("/api/orders", Seen.parse(response.bodyText()).uri);
            assertEquals(hits + 1, server.hits());
            return;
        }
        assertEquals(byFilter, response.headers.containsKey("www-authenticate"),
                () -> "the filter's refusal, and only it, asks for a signature: " + response);
        if (byFilter) assertEquals("refused\n", response.bodyText());
        assertEquals(hits, server.hits(), "it reached the application");
        assertEquals(calls, store.calls(), "it used up a nonce");
        final RawHttp.Response original = honest.sendTo(server.port());
        assertEquals(200, original.status, () -> "the honest request afterwards: " + original);
    }
}
