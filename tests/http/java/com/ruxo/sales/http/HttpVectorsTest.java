package com.ruxo.sales.http;

import static org.junit.jupiter.api.Assertions.assertEquals;
import com.ruxo.sales.httptest.RawHttp;
import com.ruxo.sales.httptest.Seen;
import com.ruxo.sales.httptest.Setup;
import com.ruxo.sales.httptest.TestServer;
import com.ruxo.sales.server.SignatureVerifier;
import com.ruxo.sales.server.check.SignatureCheck;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.time.Clock;
import java.time.Instant;
import java.time.ZoneId;
import java.time.ZoneOffset;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.atomic.AtomicLong;
import org.junit.jupiter.api.Test;

/**
 * The published HTTP vectors against the real filter on real servers, one for each row's settings:
 * each row is sent as it stands, in order, with the servers' clock set to the row's time, and must
 * get the row's status, its proof for a time refusal, {@code Ruxo-Refusal: key} for a retired key,
 * and, when accepted, show the application exactly the row's own pairs. A row the filter refuses may instead be refused by the container itself (400: e.g. a raw
 * space or %00 in the request line); no refused row may reach the application. The committed file
 * must also be what the cases give (HttpVectors check).
 */
class HttpVectorsTest {
    /** A clock that stands still at a time the test sets. */
    static final class SetClock extends Clock {
        final AtomicLong millis = new AtomicLong();

        @Override
        public ZoneId getZone() {
            return ZoneOffset.UTC;
        }

        @Override
        public Clock withZone(ZoneId zone) {
            throw new UnsupportedOperationException();
        }

        @Override
        public Instant instant() {
            return Instant.ofEpochMilli(millis.get());
        }
    }

    static Path vectorsDir() {
        return Paths.get(System.getProperty("ruxo.vectorsDir"));
    }

    @Test
    void theCommittedFileIsWhatTheCasesGive() throws Exception {
        final HttpVectors.Keys keys = new HttpVectors.Keys(vectorsDir().resolve("test-signing.key"));
        final List<HttpVectors.Vector> committed = HttpVectors.read(vectorsDir().resolve("http-vectors.tsv"));
        assertEquals(HttpVectors.text(HttpVectors.vectors(keys)), HttpVectors.text(committed),
                "vectors/http-vectors.tsv differs from what the cases give; run scripts/generate-vectors.sh");
    }

    @Test
    void everyRowGetsItsVerdictFromTheFilterOnARealServer() throws Exception {
        final HttpVectors.Keys keys = new HttpVectors.Keys(vectorsDir().resolve("test-signing.key"));
        final SetClock clock = new SetClock();
        final HttpVectors.UsedOnce store = new HttpVectors.UsedOnce();
        final List<String> wrong = new ArrayList<>();
        final List<String> refusedByTheContainer = new ArrayList<>();
        // One server for each row's settings, all sharing the clock and the store.
        final Map<String, TestServer> servers = new HashMap<>();
        try {
            for (HttpVectors.Vector v : HttpVectors.read(vectorsDir().resolve("http-vectors.tsv"))) {
                TestServer server = servers.get(v.settings);
                if (server == null) {
                    server = TestServer.start(Setup.filter(HttpVectors.check(keys, store, v.settings).clock(clock).build()));
                    servers.put(v.settings, server);
                }
                clock.millis.set(v.serverTime * 1000);
                final String target = v.path + (v.query == null ? "" : "?" + v.query);
                final int hits = server.hits();
                final RawHttp.Response response = RawHttp.send(server.port(),
                        RawHttp.request(v.method, target, v.headerLines(), v.body));
                final String got = answer(v, response);
                if (got != null) wrong.add(v.name + ": " + got);
                if (response.status == 400 && v.status != 200) refusedByTheContainer.add(v.name);
                if (v.status != 200 && server.hits() != hits) wrong.add(v.name + ": reached the application");
            }
        } finally {
            servers.values().forEach(TestServer::close);
        }
        System.out.println("refused by the container before the filter: " + refusedByTheContainer);
        assertEquals(List.of(), wrong);
    }

    // What is wrong with the answer to v, or null.
    private static String answer(HttpVectors.Vector v, RawHttp.Response response) {
        if (response.status == 400 && v.status != 200) return null;
        if (response.status != v.status) return "status " + response.status + ", the row says " + v.status;
        if (v.verdict.equals("TIME")) {
            if (!"time".equals(response.headers.get("ruxo-refusal"))) return "no Ruxo-Refusal: time";
            if (!v.timeProof.equals(response.headers.get("ruxo-time"))) {
                return "proof " + response.headers.get("ruxo-time") + ", the row says " + v.timeProof;
            }
            return null;
        }
        if (v.verdict.equals("RETIRED_KEY")) {
            return "key".equals(response.headers.get("ruxo-refusal")) ? null : "no Ruxo-Refusal: key";
        }
        if (response.headers.containsKey("ruxo-refusal")) return "a reason header on a refusal not for time or key";
        if (!v.verdict.equals("accepted")) return null;
        final StringBuilder own = new StringBuilder();
        for (Seen.Pair p : Seen.parse(response.bodyText()).pairs) {
            if (own.length() > 0) own.append('&');
            own.append(p.rawName).append('=').append(p.rawValue);
        }
        return own.toString().equals(v.ownPairs) ? null : "own pairs " + own + ", the row says " + v.ownPairs;
    }

    @Test
    void theVectorsKeyIsNotTheBuildsOwn() throws Exception {
        // The rows verify under the vectors' key alone, so a filter with another key refuses them all.
        final byte[] other = "another key of 28 bytes!!!!!".getBytes(StandardCharsets.US_ASCII);
        final SignatureCheck check = SignatureCheck.builder(new SignatureVerifier(other))
                .nonceStore(new HttpVectors.UsedOnce()).build();
        for (HttpVectors.Vector v : HttpVectors.read(vectorsDir().resolve("http-vectors.tsv"))) {
            if (v.verdict.equals("accepted")) {
                assertEquals("SIGNATURE_MISMATCH", check.check(v.inbound(), v.serverTime * 1000).rejection().refusal().name(), v.name);
            }
        }
    }
}
