package com.ruxo.sales.http;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.ruxo.sales.httptest.RawHttp;
import com.ruxo.sales.httptest.Setup;
import com.ruxo.sales.httptest.TestKeys;
import com.ruxo.sales.httptest.TestServer;
import com.ruxo.sales.httptest.WireRequest;
import com.ruxo.sales.server.check.InboundRequest;
import com.ruxo.sales.server.check.Refusal;
import com.ruxo.sales.server.check.SignatureCheck;
import com.ruxo.sales.server.check.SignatureListener;
import com.ruxo.sales.server.check.Verdict;
import java.io.BufferedInputStream;
import java.io.IOException;
import java.io.OutputStream;
import java.lang.management.ManagementFactory;
import java.net.InetAddress;
import java.net.Socket;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.function.BooleanSupplier;
import okhttp3.MediaType;
import okhttp3.Request;
import okhttp3.RequestBody;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/**
 * What bodies that arrive slowly cost the server, whose JVM (the test's) has a heap of 256 MiB:
 * a body's buffer grows with the bytes that came, not with the length declared, and one budget
 * bounds what all requests buffer at once; a request past it is answered 503 with Retry-After,
 * and the budget is whole again once the requests have ended, however they ended (or, for the
 * servlet-free check, once their verdicts are closed or collected).
 */
class BufferBudgetTest {
    @BeforeAll
    static void heapIsSmall() {
        assertTrue(Runtime.getRuntime().maxMemory() <= 256L << 20, "run this test with -Xmx256m");
    }

    /** Counts the refusals by reason. */
    static final class Counts implements SignatureListener {
        final Map<Refusal, AtomicInteger> refused = new ConcurrentHashMap<>();

        @Override
        public void refused(Refusal refusal) {
            refused.computeIfAbsent(refusal, r -> new AtomicInteger()).incrementAndGet();
        }

        int of(Refusal refusal) {
            final AtomicInteger n = refused.get(refusal);
            return n == null ? 0 : n.get();
        }
    }

    /** A request on a connection of its own, its bytes sent in parts, its answer read meanwhile. */
    static final class Upload implements AutoCloseable {
        final Socket socket;
        final OutputStream out;
        final Future<RawHttp.Response> answer;

        Upload(int port, ExecutorService readers) throws IOException {
            socket = new Socket(InetAddress.getLoopbackAddress(), port);
            socket.setSoTimeout(20_000);
            out = socket.getOutputStream();
            answer = readers.submit(() -> RawHttp.read(new BufferedInputStream(socket.getInputStream())));
        }

        /** Sends bytes [from, to) of {@code request}; a server that has answered may take no more. */
        void send(byte[] request, int from, int to) {
            try {
                out.write(request, from, to - from);
                out.flush();
            } catch (IOException e) {
                // The server answered and closed the connection.
            }
        }

        RawHttp.Response answer() throws Exception {
            return answer.get(20, TimeUnit.SECONDS);
        }

        @Override
        public void close() throws IOException {
            socket.close();
        }
    }

    static long usedHeapAfterGc() {
        for (int i = 0; i < 3; ++i) System.gc();
        return ManagementFactory.getMemoryMXBean().getHeapMemoryUsage().getUsed();
    }

    static void await(String what, BooleanSupplier condition) throws InterruptedException {
        final long end = System.nanoTime() + TimeUnit.SECONDS.toNanos(20);
        while (!condition.getAsBoolean()) {
            if (System.nanoTime() > end) throw new AssertionError("waited 20 s for " + what);
            Thread.sleep(5);
        }
    }

    // A signed PUT of 64 KiB, as the servlet-free check takes it.
    static InboundRequest signedPut(int n) throws IOException {
        final byte[] body = new byte[64 << 10];
        final WireRequest wire = WireRequest.of(SignedCapture.sign(new Request.Builder()
                .url("http://127.0.0.1/api/blob/" + n)
                .put(RequestBody.create(MediaType.get("application/octet-stream"), body)).build()));
        return InboundRequest.builder(wire.method, wire.path).query(wire.query).header("Host", wire.host)
                .header("Content-Type", wire.contentType).body(wire.body).build();
    }

    @Test
    void anAcceptanceHoldsItsBodyTillItsVerdictIsClosedOrCollected() throws Exception {
        final SignatureCheck check = SignatureCheck.builder(TestKeys.verifier()).maxBufferedBytes(100 << 10).build();
        final Verdict first = check.check(signedPut(1));
        assertTrue(first.accepted(), first::toString);
        assertEquals(64 << 10, check.bufferedBytes());
        final InboundRequest second = signedPut(2);
        assertEquals(Refusal.BUFFERS_FULL, check.check(second).rejection().refusal(), "no room beside the first body");
        assertEquals(64 << 10, check.bufferedBytes(), "the refusal gave its bytes back");
        first.close();
        first.close();
        assertEquals(0, check.bufferedBytes());
        assertEquals(64 << 10, first.acceptance().openBody().readAllBytes().length, "the body is still there");

        Verdict dropped = check.check(signedPut(3));
        assertTrue(dropped.accepted(), dropped::toString);
        dropped = null;
        // The collector clears the verdict and its own thread then queues the reference, which
        // the next lease (or a growth that finds no room) finds: under load, that takes a while.
        final long end = System.nanoTime() + TimeUnit.SECONDS.toNanos(20);
        Verdict accepted = null;
        for (int n = 4; accepted == null; ++n) {
            usedHeapAfterGc();
            final Verdict attempt = check.check(signedPut(n));
            if (attempt.accepted()) {
                accepted = attempt;
            } else {
                assertEquals(Refusal.BUFFERS_FULL, attempt.rejection().refusal());
                assertTrue(System.nanoTime() < end, "the dropped verdict still holds its bytes after 20 s");
                Thread.sleep(50);
            }
        }
        final Verdict next = accepted;
        assertEquals(64 << 10, check.bufferedBytes());
        next.close();
        assertEquals(0, check.bufferedBytes());
    }

    @Test
    void anAsyncRequestHoldsItsBodyTillItCompletes() throws Exception {
        final SignatureCheck check = SignatureCheck.builder(TestKeys.verifier()).build();
        final ExecutorService client = Executors.newSingleThreadExecutor();
        try (TestServer server = TestServer.start(Setup.filter(check).application(Setup.Application.DISPATCH))) {
            final byte[] request = WireRequest.of(SignedCapture.sign(new Request.Builder()
                    .url(server.url("/api/dispatch/async-later"))
                    .put(RequestBody.create(MediaType.get("application/octet-stream"), new byte[4096])).build()))
                    .bytes();
            final Future<RawHttp.Response> answer = client.submit(() -> RawHttp.send(server.port(), request));
            // The filter chain has long returned; the application answers a second later.
            Thread.sleep(300);
            assertEquals(4096, check.bufferedBytes(), "the body's bytes while the async cycle runs");
            assertEquals(200, answer.get(20, TimeUnit.SECONDS).status);
            await("the budget to be given back", () -> check.bufferedBytes() == 0);
        } finally {
            client.shutdownNow();
        }
    }

    @Test
    void connectionsThatDeclareAMebibyteAndSendOneByteCostLittleHeap() throws Exception {
        final int connections = 150;
        final Counts counts = new Counts();
        final SignatureCheck check = SignatureCheck.builder(TestKeys.verifier()).listener(counts).build();
        final byte[] head = ("PUT /api/upload HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                + "Content-Type: application/octet-stream\r\nContent-Length: 1048576\r\n\r\na")
                .getBytes(StandardCharsets.US_ASCII);
        final ExecutorService readers = Executors.newCachedThreadPool();
        try (TestServer server = TestServer.start(Setup.filter(check))) {
            final long before = usedHeapAfterGc();
            final List<Upload> uploads = new ArrayList<>();
            try {
                for (int i = 0; i < connections; ++i) {
                    final Upload upload = new Upload(server.port(), readers);
                    uploads.add(upload);
                    upload.send(head, 0, head.length);
                }
                // Every request is in the filter, its first buffer taken from the budget.
                await("the filter to read every body", () -> check.bufferedBytes() == connections * 8192L);
                final long grown = usedHeapAfterGc() - before;
                System.out.println(connections + " bodies of 1 MiB declared and 1 byte sent: the heap grew by "
                        + (grown >> 10) + " KiB, " + (grown / connections) + " bytes each, on "
                        + TestServer.containerName());
                assertTrue(grown < 48L << 20, () -> "the heap grew by " + (grown >> 20) + " MiB");
            } finally {
                for (Upload upload : uploads) upload.close();
            }
            // Each body ends unread: refused, and its bytes given back.
            await("the budget to be given back", () -> check.bufferedBytes() == 0);
            await("every refusal", () -> counts.of(Refusal.BODY_UNREADABLE) == connections);
            assertEquals(0, server.hits());
        } finally {
            readers.shutdownNow();
        }
    }

    @Test
    void bodiesPastTheBudgetAreRefusedWithRetryAfterAndPassOnceItIsFree() throws Exception {
        final int requests = 12;
        final int bodyBytes = 64 << 10;
        // Room for three of the bodies at once (their buffers grow to 64 KiB), not for four.
        final Counts counts = new Counts();
        final SignatureCheck check = SignatureCheck.builder(TestKeys.verifier())
                .maxBufferedBytes(200 << 10).listener(counts).build();
        final byte[] body = new byte[bodyBytes];
        Arrays.fill(body, (byte) 'b');
        final ExecutorService readers = Executors.newCachedThreadPool();
        try (TestServer server = TestServer.start(Setup.filter(check))) {
            final List<byte[]> signed = new ArrayList<>();
            for (int i = 0; i < requests; ++i) {
                signed.add(WireRequest.of(SignedCapture.sign(new Request.Builder()
                        .url(server.url("/api/upload/" + i))
                        .put(RequestBody.create(MediaType.get("application/octet-stream"), body)).build()))
                        .bytes());
            }
            final List<Upload> uploads = new ArrayList<>();
            final List<RawHttp.Response> answers = new ArrayList<>();
            try {
                // Every request sends its head and 40 KiB of its body, and waits till the server
                // has taken each either in, its buffer at 64 KiB, or refused it.
                for (byte[] request : signed) {
                    final Upload upload = new Upload(server.port(), readers);
                    uploads.add(upload);
                    upload.send(request, 0, request.length - bodyBytes + (40 << 10));
                }
                await("every request to be held or refused", () -> check.bufferedBytes() % bodyBytes == 0
                        && check.bufferedBytes() / bodyBytes + counts.of(Refusal.BUFFERS_FULL) == requests);
                for (int i = 0; i < requests; ++i) {
                    uploads.get(i).send(signed.get(i), signed.get(i).length - bodyBytes + (40 << 10),
                            signed.get(i).length);
                }
                for (Upload upload : uploads) answers.add(upload.answer());
            } finally {
                for (Upload upload : uploads) upload.close();
            }
            final List<Integer> refused = new ArrayList<>();
            for (int i = 0; i < requests; ++i) {
                final RawHttp.Response answer = answers.get(i);
                if (answer.status == 503) {
                    assertEquals("1", answer.headers.get("retry-after"), answer::toString);
                    refused.add(i);
                } else {
                    assertEquals(200, answer.status, answer::toString);
                }
            }
            System.out.println(requests - refused.size() + " of " + requests + " bodies of 64 KiB taken in at once"
                    + " under a budget of 200 KiB on " + TestServer.containerName());
            assertTrue(!refused.isEmpty() && refused.size() < requests, () -> "refused " + refused);
            assertEquals(refused.size(), counts.of(Refusal.BUFFERS_FULL), "the listener counts each");
            assertEquals(requests - refused.size(), server.hits());
            await("the budget to be given back", () -> check.bufferedBytes() == 0);

            // Sent again once the budget is free, as Retry-After says, each refused one passes.
            for (int i : refused) {
                assertEquals(200, RawHttp.send(server.port(), signed.get(i)).status, "request " + i);
            }
            assertEquals(requests, server.hits());
            await("the budget to be given back", () -> check.bufferedBytes() == 0);
        } finally {
            readers.shutdownNow();
        }
    }
}
