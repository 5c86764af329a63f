package com.ruxo.sales.http;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import com.ruxo.sales.httptest.RecordingNonceStore;
import com.ruxo.sales.httptest.TestKeys;
import com.ruxo.sales.httptest.WireRequest;
import com.ruxo.sales.server.check.InboundRequest;
import com.ruxo.sales.server.check.Refusal;
import com.ruxo.sales.server.check.SignatureCheck;
import com.ruxo.sales.server.check.SignatureListener;
import com.ruxo.sales.server.check.Verdict;
import java.util.ArrayList;
import java.util.EnumMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.atomic.AtomicLong;
import java.util.logging.Handler;
import java.util.logging.LogRecord;
import java.util.logging.Logger;
import java.util.logging.SimpleFormatter;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import okhttp3.Request;
import org.junit.jupiter.api.Test;

/**
 * The check's refusal log under a flood: a nonce store that is away for 10 s (by the times the
 * check is given) while 20,000 signed requests a second come, beside a client that sends unsigned
 * ones. Each reason writes its first refusal, at most a few lines a second, and summaries whose
 * counts make up the rest; the listener is told of every refusal.
 */
class RefusalLogTest {
    private static final Pattern SUMMARY = Pattern.compile("^(\\d+) more refusals \\((\\d+)\\): (.*?)(?: \\(.*\\))?;");
    private static final Pattern LINE = Pattern.compile("^refused GET /api/orders \\((\\d+)\\): (.*?)(?: \\(.*\\))?$");

    @Test
    void aTenSecondOutageAtHighRateWritesAFewLinesASecondPerReasonAndCountsEveryRefusal() throws Exception {
        final RecordingNonceStore store = new RecordingNonceStore();
        store.setFailing(true);
        final Map<Refusal, AtomicLong> told = new EnumMap<>(Refusal.class);
        final SignatureCheck check = SignatureCheck.builder(TestKeys.verifier()).nonceStore(store)
                .listener(new SignatureListener() {
                    @Override
                    public void refused(Refusal refusal, String keyLabel) {
                        told.computeIfAbsent(refusal, r -> new AtomicLong()).incrementAndGet();
                    }
                })
                .build();
        final Request signed = SignedCapture.sign(new Request.Builder().url("http://127.0.0.1/api/orders?a=1").build());
        final long start = System.currentTimeMillis();
        final WireRequest wire = WireRequest.of(signed);
        final InboundRequest honest = InboundRequest.builder(wire.method, wire.path).query(wire.query)
                .header("Host", wire.host).build();
        final InboundRequest unsigned = InboundRequest.builder("GET", "/api/orders").build();

        final List<String> lines = new ArrayList<>();
        final long[] bytes = new long[1];
        final long[] lastAt = new long[1];
        final List<long[]> timed = new ArrayList<>(); // {the check's time, the line's index}
        final SimpleFormatter format = new SimpleFormatter();
        final Handler handler = new Handler() {
            @Override
            public synchronized void publish(LogRecord record) {
                bytes[0] += format.format(record).getBytes(java.nio.charset.StandardCharsets.UTF_8).length;
                timed.add(new long[] {lastAt[0], lines.size()});
                lines.add(record.getMessage());
            }

            @Override
            public void flush() {}

            @Override
            public void close() {}
        };
        final Logger logger = Logger.getLogger(SignatureCheck.LOGGER_NAME);
        logger.addHandler(handler);
        final int perSecond = 20_000;
        final int seconds = 10;
        try {
            for (int i = 0; i < perSecond * seconds; ++i) {
                final long now = start + i * 1000L / perSecond;
                synchronized (handler) {
                    lastAt[0] = now;
                }
                Verdict.Rejection unavailable = check.check(honest, now).rejection();
                assertEquals(503, unavailable.status());
                assertEquals("1", unavailable.headers().get("Retry-After"));
                if (i % 20 == 0) assertEquals(401, check.check(unsigned, now).rejection().status());
            }
            check.close(); // writes the last summaries
        } finally {
            logger.removeHandler(handler);
        }

        final long outage = (long) perSecond * seconds;
        final long unsignedCalls = outage / 20;
        assertEquals(outage, told.get(Refusal.NONCE_STORE).get(), "the listener saw every 503");
        assertEquals(unsignedCalls, told.get(Refusal.NO_SIGNED_TEXT).get(), "the listener saw every 401");
        assertTrue(bytes[0] < 1_000_000, "the log took " + bytes[0] + " bytes");
        assertTrue(lines.get(0).startsWith("refused GET /api/orders (503): " + Refusal.NONCE_STORE.reason()
                + " (java.io.IOException: the store cannot be reached)"), lines.get(0));
        assertTrue(lines.get(1).startsWith("refused GET /api/orders (401): " + Refusal.NO_SIGNED_TEXT.reason()),
                lines.get(1));

        // Each line is a refusal or a summary of refusals; together they count every one.
        final Map<String, Long> counted = new java.util.HashMap<>();
        final Map<String, long[]> linesPerSecond = new java.util.HashMap<>();
        for (long[] t : timed) {
            final String line = lines.get((int) t[1]);
            final Matcher summary = SUMMARY.matcher(line);
            final Matcher one = LINE.matcher(line);
            final String reason;
            if (summary.find()) {
                reason = summary.group(3);
                counted.merge(reason, Long.parseLong(summary.group(1)), Long::sum);
            } else {
                assertTrue(one.matches(), line);
                reason = one.group(2);
                counted.merge(reason, 1L, Long::sum);
            }
            final long[] perSecondLines = linesPerSecond.computeIfAbsent(reason, r -> new long[seconds + 1]);
            ++perSecondLines[(int) Math.min(seconds, (t[0] - start) / 1000)];
        }
        assertEquals(outage, counted.get(Refusal.NONCE_STORE.reason()), "503s counted in the log");
        assertEquals(unsignedCalls, counted.get(Refusal.NO_SIGNED_TEXT.reason()), "401s counted in the log");
        for (Map.Entry<String, long[]> reason : linesPerSecond.entrySet()) {
            for (long n : reason.getValue()) {
                assertTrue(n <= 5, reason.getKey() + ": " + java.util.Arrays.toString(reason.getValue()) + " lines a second");
            }
        }
    }
}
