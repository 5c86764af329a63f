package com.ruxo.sales.http;

import static org.junit.jupiter.api.Assertions.assertEquals;
import com.ruxo.sales.httptest.RawHttp;
import com.ruxo.sales.httptest.Seen;
import com.ruxo.sales.httptest.Setup;
import com.ruxo.sales.httptest.TestKeys;
import com.ruxo.sales.httptest.TestServer;
import com.ruxo.sales.httptest.WireRequest;
import com.ruxo.sales.server.KeyRing;
import com.ruxo.sales.server.SignatureVerifier;
import com.ruxo.sales.server.check.Refusal;
import com.ruxo.sales.server.check.SignatureCheck;
import com.ruxo.sales.server.check.SignatureListener;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;
import java.util.UUID;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.atomic.LongAdder;
import okhttp3.Request;
import org.junit.jupiter.api.Test;

/**
 * Rotating the key, over a real server: a filter over a ring of three keys accepts the requests
 * of apps built with each of them and tells the application which key verified each; a key not in
 * the ring, or taken out of it, is refused; a listener's counts match the traffic by key and by
 * reason, and a listener that throws changes no answer.
 *
 * <p>The oldest key is the build's own, so its requests come from the real interceptor and
 * library; the two newer keys stand for app builds that this JVM cannot load, and their requests
 * are signed as the interceptor signs them.
 */
class RotationTest {
    static final byte[] KEY_2026 = ascii("2026 key: 28 printable bytes");
    static final byte[] KEY_2027 = ascii("2027 key, newest of the ring");
    static final byte[] LEAKED = ascii("a key that no server holds!!");

    static byte[] buildKey() throws Exception {
        return Files.readAllBytes(TestKeys.keyFile());
    }

    static KeyRing ring(boolean withOldest) throws Exception {
        final KeyRing.Builder ring = KeyRing.builder().add("2027", KEY_2027).add("2026", KEY_2026);
        if (withOldest) ring.add("2025", buildKey());
        return ring.build();
    }

    /** A fresh GET of /api/orders?item=tea from an app built with {@code key} (null: this build's). */
    static WireRequest request(byte[] key) throws Exception {
        if (key == null) {
            return WireRequest.of(SignedCapture.sign(
                    new Request.Builder().url("http://127.0.0.1/api/orders?item=tea").build()));
        }
        return new HttpVectors.Signed("rotation " + UUID.randomUUID()).host("127.0.0.1").own("item=tea")
                .time(Math.round(System.currentTimeMillis() / 1000.0)).wire(new SignatureVerifier(key));
    }

    /** Counts by key and by refusal, with plain java.util.concurrent counters. */
    static final class Counts implements SignatureListener {
        final Map<String, LongAdder> accepted = new ConcurrentHashMap<>();
        final Map<Refusal, LongAdder> refused = new ConcurrentHashMap<>();

        @Override
        public void accepted(String keyLabel) {
            accepted.computeIfAbsent(keyLabel, k -> new LongAdder()).increment();
        }

        @Override
        public void refused(Refusal refusal) {
            refused.computeIfAbsent(refusal, r -> new LongAdder()).increment();
        }

        static <K> Map<K, Long> sums(Map<K, LongAdder> counters) {
            final Map<K, Long> out = new TreeMap<>();
            counters.forEach((k, v) -> out.put(k, v.sum()));
            return out;
        }
    }

    /** The traffic: three requests under each key of the ring, and four that must be refused. */
    static List<WireRequest> traffic() throws Exception {
        final List<WireRequest> sent = new ArrayList<>();
        for (int i = 0; i < 3; ++i) {
            sent.add(request(KEY_2027));
            sent.add(request(KEY_2026));
            sent.add(request(null));
        }
        sent.add(request(LEAKED));
        final WireRequest honest = request(KEY_2026);
        sent.add(honest.withQuery(honest.query.replace("item=tea", "item=gold")));
        sent.add(sent.get(0));
        sent.add(new HttpVectors.Signed("rotation stale").host("127.0.0.1").own("item=tea")
                .time(System.currentTimeMillis() / 1000 - 3_600).wire(new SignatureVerifier(KEY_2027)));
        return sent;
    }

    /** Each request's status and, when accepted, the key label the application saw. */
    static List<String> send(TestServer server, List<WireRequest> requests) throws Exception {
        final List<String> answers = new ArrayList<>();
        for (WireRequest r : requests) {
            final RawHttp.Response response = r.sendTo(server.port());
            answers.add(response.status == 200
                    ? "200 " + Seen.parse(response.bodyText()).keyLabel : Integer.toString(response.status));
        }
        return answers;
    }

    static final List<String> EXPECTED = List.of(
            "200 2027", "200 2026", "200 2025", "200 2027", "200 2026", "200 2025",
            "200 2027", "200 2026", "200 2025", "401", "401", "401", "401");

    @Test
    void requestsUnderEveryKeyOfTheRingPassAndTheCountsMatchTheTraffic() throws Exception {
        final Counts counts = new Counts();
        final SignatureCheck check = SignatureCheck.builder(ring(true)).listener(counts).build();
        try (TestServer server = TestServer.start(Setup.filter(check))) {
            assertEquals(EXPECTED, send(server, traffic()));
            assertEquals(9, server.hits());
        }
        assertEquals(Map.of("2025", 3L, "2026", 3L, "2027", 3L), Counts.sums(counts.accepted));
        final Map<Refusal, Long> refusals = new LinkedHashMap<>();
        refusals.put(Refusal.SIGNATURE_MISMATCH, 2L); // the leaked key, and the changed value
        refusals.put(Refusal.TIME, 1L);
        refusals.put(Refusal.REPLAY, 1L);
        assertEquals(new TreeMap<>(refusals), Counts.sums(counts.refused));
    }

    @Test
    void aThrowingListenerChangesNoAnswer() throws Exception {
        final SignatureCheck check = SignatureCheck.builder(ring(true)).listener(new SignatureListener() {
            @Override
            public void accepted(String keyLabel) {
                throw new IllegalStateException("a broken metrics library");
            }

            @Override
            public void refused(Refusal refusal) {
                throw new IllegalStateException("a broken metrics library");
            }
        }).build();
        try (TestServer server = TestServer.start(Setup.filter(check))) {
            assertEquals(EXPECTED, send(server, traffic()));
        }
    }

    @Test
    void aKeyTakenOutOfTheRingIsRefusedFromThenOn() throws Exception {
        try (TestServer server = TestServer.start(Setup.filter(SignatureCheck.builder(ring(true)).build()))) {
            assertEquals(List.of("200 2025"), send(server, List.of(request(null))));
        }
        try (TestServer server = TestServer.start(Setup.filter(SignatureCheck.builder(ring(false)).build()))) {
            assertEquals(List.of("401", "200 2026", "200 2027"),
                    send(server, List.of(request(null), request(KEY_2026), request(KEY_2027))));
        }
    }

    private static byte[] ascii(String s) {
        final byte[] b = s.getBytes(StandardCharsets.US_ASCII);
        if (b.length != 28) throw new IllegalArgumentException("a test key of " + b.length + " bytes");
        return b;
    }
}
