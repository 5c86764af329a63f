package com.ruxo.sales.http;

import static org.junit.jupiter.api.Assertions.assertEquals;

import com.ruxo.sales.httptest.RawHttp;
import com.ruxo.sales.httptest.Setup;
import com.ruxo.sales.httptest.TestKeys;
import com.ruxo.sales.httptest.TestServer;
import com.ruxo.sales.httptest.WireRequest;
import com.ruxo.sales.server.check.InboundRequest;
import com.ruxo.sales.server.check.SignatureCheck;
import com.ruxo.sales.server.check.Verdict;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.UUID;
import java.util.stream.Stream;
import okhttp3.FormBody;
import okhttp3.HttpUrl;
import okhttp3.MediaType;
import okhttp3.Request;
import okhttp3.RequestBody;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Two services that share the key, each with its own nonce store and its own names: a request
 * the app signed for one is refused by the other, whatever Host header the copy carries; a request
 * that binds no host is refused but where a migration accepts it; and a public name that a proxy
 * rewrites to the backend's address passes where it is configured.
 */
class HostBindingTest {
    static final String NAME_A = "orders-a.example";
    static final String NAME_B = "orders-b.example";
    static final RefusalLog refusalsB = new RefusalLog();
    static final RefusalLog refusalsMigrating = new RefusalLog();
    static TestServer a;
    static TestServer b;
    /** B's names, accepting requests that bind no host while old apps are about. */
    static TestServer migrating;

    @BeforeAll
    static void startServers() throws Exception {
        a = TestServer.start(Setup.filter(SignatureCheck.builder(TestKeys.verifier()).hosts(NAME_A).build()));
        b = TestServer.start(Setup.filter(SignatureCheck.builder(TestKeys.verifier()).hosts(NAME_B, "api.example.com")
                .listener(refusalsB).build()));
        migrating = TestServer.start(Setup.filter(SignatureCheck.builder(TestKeys.verifier()).hosts(NAME_B)
                .acceptUnboundHost(true).listener(refusalsMigrating).build()));
    }

    @AfterAll
    static void stopServers() {
        a.close();
        b.close();
        migrating.close();
    }

    /** Honest requests for A, as its app signs them. */
    static Stream<Request> forA() {
        final HttpUrl base = HttpUrl.get("http://" + NAME_A + "/api/orders");
        return Stream.of(
                new Request.Builder().url(base.newBuilder().addQueryParameter("item", "tea").build()).build(),
                new Request.Builder().url(base).post(new FormBody.Builder().add("item", "tea").build()).build(),
                new Request.Builder().url(base.newBuilder().addPathSegment("7").build())
                        .put(RequestBody.create(MediaType.get("application/json; charset=utf-8"),
                                "{\"count\":3}".getBytes(StandardCharsets.UTF_8)))
                        .build());
    }

    @ParameterizedTest
    @MethodSource("forA")
    void aRequestSignedForAIsRefusedByBWhateverItsHostHeader(Request request) throws IOException {
        final WireRequest forA = WireRequest.of(SignedCapture.sign(request));
        final int hits = b.hits();
        assertEquals(401, forA.sendTo(b.port()).status, "the copy as it was sent to A");
        assertEquals(401, forA.withHost(NAME_B).sendTo(b.port()).status, "the copy with B's Host header");
        assertEquals(401, forA.withHost("127.0.0.1:" + b.port()).sendTo(b.port()).status, "with B's address");
        assertEquals(hits, b.hits());
        assertEquals(List.of("HOST default", "HOST default", "HOST default"), refusalsB.take());
        assertEquals(200, forA.sendTo(a.port()).status, "the original, at A");
    }

    @Test
    void aRequestThatBindsNoHostPassesOnlyWhereAMigrationAcceptsIt() throws IOException {
        final WireRequest unbound = signedByHand(null, NAME_B);
        assertEquals(401, unbound.sendTo(b.port()).status);
        assertEquals(List.of("HOST default"), refusalsB.take());
        assertEquals(200, unbound.sendTo(migrating.port()).status);
        // A request bound to another host is refused there all the same.
        assertEquals(401, signedByHand(NAME_A, NAME_B).sendTo(migrating.port()).status);
        assertEquals(List.of("HOST default"), refusalsMigrating.take());
    }

    @Test
    void aPublicNameThatAProxyRewritesPassesWhereItIsConfigured() throws IOException {
        // The app signs for the public name; the proxy sends the request on with the backend's
        // address as its Host header.
        final WireRequest proxied = WireRequest.of(SignedCapture.sign(
                new Request.Builder().url("http://api.example.com/api/orders?item=tea").build()))
                .withHost("127.0.0.1:" + b.port());
        assertEquals(401, proxied.sendTo(a.port()).status, "a service without the name");
        assertEquals(200, proxied.sendTo(b.port()).status);
        assertEquals(List.of(), refusalsB.take());
    }

    @Test
    void anAbsoluteFormTargetsAuthorityNamesTheHostInPlaceOfTheHostHeader() {
        // As a server that sees the request target (not a servlet container) hands it over.
        final SignatureCheck check = SignatureCheck.builder(TestKeys.verifier()).build();
        final List<String> verdicts = new ArrayList<>();
        for (String bound : new String[] {"api.example.com", "127.0.0.1"}) {
            final HttpVectors.Signed signed = new HttpVectors.Signed("absolute " + UUID.randomUUID()).host(bound)
                    .own("item=tea").time(System.currentTimeMillis() / 1000);
            final String query = signed.text(TestKeys.verifier());
            final Verdict verdict = check.check(InboundRequest
                    .builder("GET", "/api/orders").query(query).authority("api.example.com")
                    .header("Host", "127.0.0.1").build());
            verdicts.add(verdict.accepted() ? "accepted" : verdict.rejection().refusal().name());
        }
        assertEquals(List.of("accepted", "HOST"), verdicts);
    }

    // A GET of /api/orders?item=tea signed now with the build's key, binding `host` (null: none),
    // sent with the Host header `hostHeader`.
    private static WireRequest signedByHand(String host, String hostHeader) {
        return new HttpVectors.Signed("host " + UUID.randomUUID()).host(host).own("item=tea")
                .time(System.currentTimeMillis() / 1000).wire(TestKeys.verifier()).withHost(hostHeader);
    }

    @ParameterizedTest
    @CsvSource({
        "http://API.Example.com/x, api.example.com",
        "http://api.example.com:80/x, api.example.com",
        "https://api.example.com:443/x, api.example.com",
        "http://api.example.com:8443/x, api.example.com%3A8443",
        "https://api.example.com:80/x, api.example.com%3A80",
        "http://127.0.0.1:9000/x, 127.0.0.1%3A9000",
        "http://[::1]/x, %5B%3A%3A1%5D",
        "http://[::1]:8080/x, %5B%3A%3A1%5D%3A8080",
    })
    void theHostIsBoundAsTheHostHeaderNamesIt(String url, String bound) throws IOException {
        final String query = SignedCapture.sign(new Request.Builder().url(url).build()).url().encodedQuery();
        assertEquals(bound, query.split("&ruxo_host=")[1].split("&")[0]);
    }
}
