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
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.atomic.AtomicLong;
import org.junit.jupiter.api.Test;

/**
 * The published HTTP vectors against the real filter on a real server: each row is sent as it
 * stands, in order, with the server's clock set to the row's time, and must get the row's status,
 * its proof for a time refusal, and, when accepted, show the application exactly the row's own
 * pairs. A row the filter refuses may instead be refused by the container itself (400: e.g. a raw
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
        final SignatureVerifier verifier = HttpVectors.verifier(vectorsDir().resolve("test-signing.key"));
        final List<HttpVectors.Vector> committed = HttpVectors.read(vectorsDir().resolve("http-vectors.tsv"));
        assertEquals(HttpVectors.text(HttpVectors.vectors(verifier)), HttpVectors.text(committed),
                "vectors/http-vectors.tsv differs from what the cases give; run scripts/generate-vectors.sh");
    }

    @Test
    void everyRowGetsItsVerdictFromTheFilterOnARealServer() throws Exception {
        final SignatureVerifier verifier = HttpVectors.verifier(vectorsDir().resolve("test-signing.key"));
        final SetClock clock = new SetClock();
        final SignatureCheck check = HttpVectors.check(verifier, new HttpVectors.UsedOnce()).clock(clock).build();
        final List<String> wrong = new ArrayList<>();
        final List<String> refusedByTheContainer = new ArrayList<>();
        try (TestServer server = TestServer.start(Setup.filter(check))) {
            for (HttpVectors.Vector v : HttpVectors.read(vectorsDir().resolve("http-vectors.tsv"))) {
                clock.millis.set(v.serverTime * 1000);
                final Map<String, String> headers = new LinkedHashMap<>();
                if (v.contentType != null) headers.put("Content-Type", v.contentType);
                if (v.contentEncoding != null) headers.put("Content-Encoding", v.contentEncoding);
                final String target = v.path + (v.query == null ? "" : "?" + v.query);
                final int hits = server.hits();
                final RawHttp.Response response = RawHttp.send(server.port(),
                        RawHttp.request(v.method, target, headers, v.body));
                final String got = answer(v, response);
                if (got != null) wrong.add(v.name + ": " + got);
                if (response.status == 400 && v.status != 200) refusedByTheContainer.add(v.name);
                if (v.status != 200 && server.hits() != hits) wrong.add(v.name + ": reached the application");
            }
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
        if (response.headers.containsKey("ruxo-refusal")) return "a reason header on a refusal not for time";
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
        final SignatureCheck check = HttpVectors.check(new SignatureVerifier(other), new HttpVectors.UsedOnce()).build();
        for (HttpVectors.Vector v : HttpVectors.read(vectorsDir().resolve("http-vectors.tsv"))) {
            if (v.verdict.equals("accepted")) {
                assertEquals("SIGNATURE_MISMATCH", check.check(v.inbound(), v.serverTime * 1000).rejection().refusal().name(), v.name);
            }
        }
    }
}
