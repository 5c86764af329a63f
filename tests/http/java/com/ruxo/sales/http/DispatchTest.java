package com.ruxo.sales.http;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;

import com.ruxo.sales.httptest.RawHttp;
import com.ruxo.sales.httptest.RecordingNonceStore;
import com.ruxo.sales.httptest.Seen;
import com.ruxo.sales.httptest.Setup;
import com.ruxo.sales.httptest.TestKeys;
import com.ruxo.sales.httptest.TestServer;
import com.ruxo.sales.httptest.WireRequest;
import java.nio.charset.StandardCharsets;
import java.util.EnumSet;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.stream.Stream;
import okhttp3.FormBody;
import okhttp3.HttpUrl;
import okhttp3.MediaType;
import okhttp3.Request;
import okhttp3.RequestBody;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Forwards, includes, async dispatches and error pages, with the filter on {@code /api/*} before
 * the dispatching application ({@link Setup.Application#DISPATCH}): mapped for every dispatcher
 * type, no unsigned request reaches a servlet under it by any dispatch, and a signed request that
 * is dispatched passes, once, its target seeing only the signed pairs and the whole body.
 */
class DispatchTest {
    static RecordingNonceStore store;
    /** The filter mapped for every dispatcher type, as the guides map it. */
    static TestServer everyDispatch;
    /** The filter mapped for REQUEST alone. */
    static TestServer requestsAlone;

    @BeforeAll
    static void startServers() throws Exception {
        store = new RecordingNonceStore();
        final Setup dispatching = Setup.filter(TestKeys.verifier(), store)
                .application(Setup.Application.DISPATCH);
        everyDispatch = TestServer.start(dispatching);
        requestsAlone = TestServer.start(dispatching.dispatchedFor(EnumSet.of(Setup.Dispatch.REQUEST)));
    }

    @AfterAll
    static void stopServers() {
        if (everyDispatch != null) everyDispatch.close();
        if (requestsAlone != null) requestsAlone.close();
    }

    /**
     * Unsigned requests to paths outside the filter's mapping that end in a protected servlet:
     * the path, and what the filter mapped for every type answers. In an include the container
     * ignores the included part's status, so the including servlet's 200 stands with nothing
     * included.
     */
    static Stream<Arguments> unsignedDispatches() {
        return Stream.of(
                Arguments.of("a forward from a servlet outside", "/public/forward", 401),
                Arguments.of("an include from a servlet outside", "/public/include", 200),
                Arguments.of("startAsync().dispatch(path) from a servlet outside", "/public/async", 401),
                Arguments.of("the error page of the container's 404", "/nothing", 401),
                Arguments.of("the error page of a servlet's sendError(404)", "/public/missing", 401));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("unsignedDispatches")
    void unsignedDispatchesReachAProtectedServletOnlyWhenTheFilterIsMappedForRequestsAlone(
            String name, String path, int status) throws Exception {
        final byte[] get = RawHttp.request("GET", path + "?admin=1", Map.of(), new byte[0]);
        final int calls = store.calls();

        final int hits = everyDispatch.hits();
        final RawHttp.Response refused = RawHttp.send(everyDispatch.port(), get);
        assertEquals(status, refused.status, refused::toString);
        assertEquals(status == 401 ? "refused\n" : "", refused.bodyText());
        assertEquals(hits, everyDispatch.hits(), "a protected servlet ran");

        // Why every type: mapped for REQUEST alone, the same request reaches the target.
        final int before = requestsAlone.hits();
        final RawHttp.Response reached = RawHttp.send(requestsAlone.port(), get);
        assertEquals(200, reached.status, reached::toString);
        assertEquals(before + 1, requestsAlone.hits(), "the target did not run");
        assertEquals(calls, store.calls(), "an unsigned request consulted the nonce store");
    }

    static final Map<String, String> OWN = new LinkedHashMap<>();

    static {
        OWN.put("order", "7 & 8");
        OWN.put("note", "caf\u00e9");
    }

    static final byte[] JSON = "{\"amount\":10,\"note\":\"\ud83d\ude00\"}".getBytes(StandardCharsets.UTF_8);

    /** A signed request to {@code /api/dispatch/ACTION}: a GET, a PUT with a query and a body, a form. */
    static Request signed(String action, String shape) {
        final HttpUrl url = HttpUrl.get("http://127.0.0.1/api/dispatch/" + action);
        switch (shape) {
            case "GET": {
                final HttpUrl.Builder query = url.newBuilder();
                OWN.forEach(query::addQueryParameter);
                return new Request.Builder().url(query.build()).build();
            }
            case "PUT": {
                final HttpUrl.Builder query = url.newBuilder();
                OWN.forEach(query::addQueryParameter);
                return new Request.Builder().url(query.build())
                        .put(RequestBody.create(MediaType.get("application/json"), JSON)).build();
            }
            default: {
                final FormBody.Builder form = new FormBody.Builder();
                OWN.forEach(form::add);
                return new Request.Builder().url(url).post(form.build()).build();
            }
        }
    }

    /**
     * Each dispatch a signed request may take, and its target: the dispatcher type and URI it
     * sees. The dispatching servlet reads the whole body first.
     */
    static Stream<Arguments> signedDispatches() {
        final List<String[]> dispatches = List.of(
                new String[] {"forward", "FORWARD", "/api/admin"},
                new String[] {"include", "INCLUDE", "/api/dispatch/include"},
                new String[] {"async", "ASYNC", "/api/admin"},
                new String[] {"async-back", "ASYNC", "/api/dispatch/async-back"},
                new String[] {"missing", "ERROR", "/api/error"});
        return dispatches.stream().flatMap(d -> Stream.of("GET", "PUT", "POST")
                // Jetty 9.4 has no error pages for a PUT: it answers the 404 itself.
                .filter(shape -> !(d[0].equals("missing") && shape.equals("PUT")))
                .map(shape -> Arguments.of(d[0], shape, d[1], d[2])));
    }

    @ParameterizedTest(name = "{0} of a signed {1}")
    @MethodSource("signedDispatches")
    void aSignedRequestIsCheckedOnceAndItsTargetSeesOnlyTheSignedPairsAndTheWholeBody(
            String action, String shape, String dispatch, String targetUri) throws Exception {
        final WireRequest sent = WireRequest.of(SignedCapture.sign(signed(action, shape)));
        final int hits = everyDispatch.hits(), calls = store.calls();
        final RawHttp.Response response = sent.sendTo(everyDispatch.port());
        assertEquals(200, response.status, response::toString);
        final Seen seen = Seen.parse(response.bodyText());
        assertEquals(dispatch, seen.dispatch);
        assertEquals(targetUri, seen.uri);
        assertEquals(OWN, seen.parameters);
        assertEquals(OWN.size(), seen.pairs.size(), "the signed pairs attribute");
        if (shape.equals("POST")) {
            assertNull(seen.query, "a signed form has no query");
            assertArrayEquals(sent.body, seen.body, "the form body, whole");
        } else {
            final String query = sent.query;
            assertEquals(query.substring(0, query.indexOf("&ruxo_method=")), seen.query,
                    "the query shows the app's own pairs alone");
            assertArrayEquals(shape.equals("PUT") ? JSON : new byte[0], seen.body);
        }
        assertEquals(hits + 2, everyDispatch.hits(), "the dispatching servlet and its target");
        assertEquals(calls + 1, store.calls(), "its nonce is used once");
        assertEquals(401, sent.sendTo(everyDispatch.port()).status, "a replay");
    }

    /**
     * A servlet that changes the parameter values it is handed and the filter's attributes, then
     * forwards: the target still sees the signed pairs, and the key that verified them, whether
     * the filter runs again on the forward or not.
     */
    @ParameterizedTest(name = "a signed {0}, the filter mapped for {1}")
    @MethodSource("changedThenForwarded")
    void whatAServletChangesDoesNotReachWhatAForwardTargetSeesAsSigned(String shape, String mapping)
            throws Exception {
        final TestServer server = mapping.equals("every type") ? everyDispatch : requestsAlone;
        final RawHttp.Response response =
                WireRequest.of(SignedCapture.sign(signed("change-and-forward", shape))).sendTo(server.port());
        assertEquals(200, response.status, response::toString);
        final Seen seen = Seen.parse(response.bodyText());
        assertEquals("FORWARD", seen.dispatch);
        assertEquals(OWN, seen.parameters);
        assertEquals(OWN.size(), seen.pairs.size(), "the signed pairs attribute");
        assertEquals(TestKeys.verifier().keyLabels().get(0), seen.keyLabel);
    }

    static Stream<Arguments> changedThenForwarded() {
        return Stream.of("GET", "POST").flatMap(shape -> Stream.of("every type", "REQUEST alone")
                .map(mapping -> Arguments.of(shape, mapping)));
    }
}
