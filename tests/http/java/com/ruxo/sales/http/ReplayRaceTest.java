package com.ruxo.sales.http;

import static org.junit.jupiter.api.Assertions.assertEquals;
import com.ruxo.sales.httptest.RawHttp;
import com.ruxo.sales.httptest.Setup;
import com.ruxo.sales.httptest.TestKeys;
import com.ruxo.sales.httptest.TestServer;
import com.ruxo.sales.httptest.WireRequest;
import com.ruxo.sales.server.check.SignatureCheck;
import com.ruxo.sales.server.nonce.InMemoryNonceStore;
import com.ruxo.sales.server.nonce.JdbcNonceStore;
import com.ruxo.sales.server.nonce.NonceStore;
import com.ruxo.sales.server.nonce.PostgresServer;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.io.UncheckedIOException;
import java.net.InetAddress;
import java.net.Socket;
import java.time.Clock;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.locks.LockSupport;
import java.util.function.Supplier;
import java.util.stream.Stream;
import okhttp3.Request;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Replays at the edge of the time window: a request is accepted once, then copies of it, held on
 * open connections, are released one every half millisecond from just before the last instant at
 * which its time still passes to just after it. A copy that passes the time check just before the
 * edge and reaches the nonce store just after must still find its nonce used. No copy may reach
 * the application, whatever the store's latency: the store here is slowed to 100 ms, or is the
 * shared store on a real PostgreSQL.
 */
class ReplayRaceTest {
    /** The window, short so that the edge comes soon after signing. */
    static final int WINDOW_SECONDS = 2;
    static final int COPIES = 40;
    static final long STEP_NANOS = 500_000;
    static final int TRIALS = 3;

    static PostgresServer db;

    @BeforeAll
    static void startDatabase() throws IOException {
        db = PostgresServer.start();
    }

    @AfterAll
    static void stopDatabase() throws IOException {
        if (db != null) db.close();
    }

    /** A store that answers only after 100 ms, as a distant one would. */
    static final class SlowStore implements NonceStore {
        private final NonceStore store = new InMemoryNonceStore();

        @Override
        public boolean firstUse(String nonce, long expiresAtMillis) throws IOException {
            LockSupport.parkNanos(100_000_000L);
            return store.firstUse(nonce, expiresAtMillis);
        }
    }

    static Stream<Arguments> stores() {
        return Stream.of(
                Arguments.of("in memory, 100 ms late", (Supplier<NonceStore>) SlowStore::new),
                Arguments.of("JdbcNonceStore", (Supplier<NonceStore>) () -> new JdbcNonceStore(
                        db.pooledDataSource(8), "race_nonces")));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("stores")
    void copiesReleasedAroundTheEdgeOfTheWindowNeverReachTheApplication(
            String name, Supplier<NonceStore> store) throws Exception {
        try (TestServer server = TestServer.start(Setup.filter(TestKeys.verifier(), store.get())
                .initParameters(Map.of("windowSeconds", Integer.toString(WINDOW_SECONDS))))) {
            final List<Integer> extra = new ArrayList<>();
            for (int trial = 0; trial < TRIALS; ++trial) extra.add(trial(server));
            System.out.println(name + ": copies accepted after the first, per trial of " + COPIES + ": " + extra);
            assertEquals(List.of(0, 0, 0), extra, name + ": copies accepted after the first, per trial");
        }
    }

    /**
     * Three servers share one nonce table, one server's clock 2 s ahead and one 2 s behind, within
     * a skew of 5 s, all serving honest traffic (so that each store purges as it would): copies of
     * one request, sent to all of them every 50 ms from its signing until past the end of every
     * server's window, are accepted exactly once, whichever server purges expired nonces. (Kept
     * only until the end of the window, a nonce would be purged by the server ahead while the
     * server behind still accepted its request.)
     */
    @Test
    void serversWhoseClocksDifferByLessThanTheSkewAcceptACopyOnce() throws Exception {
        final int windowSeconds = 6;
        final int skewSeconds = 5;
        final List<TestServer> servers = new ArrayList<>();
        try {
            for (long offset : new long[] {0, 2_000, -2_000}) {
                final SignatureCheck check = SignatureCheck.builder(TestKeys.verifier())
                        .windowSeconds(windowSeconds).clockSkewSeconds(skewSeconds)
                        .clock(Clock.offset(Clock.systemUTC(), Duration.ofMillis(offset)))
                        .nonceStore(new JdbcNonceStore(db.pooledDataSource(4), "skewed_nonces"))
                        .build();
                servers.add(TestServer.start(Setup.filter(check)));
            }
            final Traffic traffic = Traffic.start(servers, 6);
            final WireRequest signed = WireRequest.of(SignedCapture.sign(
                    new Request.Builder().url("http://127.0.0.1/api/orders?skew=1").build()));
            final long until = System.currentTimeMillis() + (windowSeconds + 2 + 2) * 1000L;
            final List<String> accepted = new ArrayList<>();
            while (System.currentTimeMillis() < until) {
                for (int i = 0; i < servers.size(); ++i) {
                    final int status = signed.sendTo(servers.get(i).port()).status;
                    if (status == 200) {
                        accepted.add("server " + i + " at " + System.currentTimeMillis());
                    } else if (status != 401) {
                        throw new AssertionError("server " + i + " answered " + status);
                    }
                }
                Thread.sleep(50);
            }
            final long honest = traffic.stop().stream().filter(e -> e.status == 200).count();
            System.out.println("honest requests accepted meanwhile: " + honest + "; the copies: " + accepted);
            assertEquals(1, accepted.size(), "copies accepted: " + accepted);
        } finally {
            for (TestServer server : servers) server.close();
        }
    }

    // Signs a request whose window ends a second or two from now, has it accepted once, then
    // releases the copies around the edge. Returns how many copies reached the application.
    private static int trial(TestServer server) throws Exception {
        final long nowSeconds = System.currentTimeMillis() / 1000;
        // Stamped so that its time passes until (stamp + window) seconds: the next second but one.
        final long stamp = nowSeconds + 2 - WINDOW_SECONDS;
        final long offsetMillis = stamp * 1000 - System.currentTimeMillis() + 1;
        final WireRequest signed = WireRequest.of(SignedCapture.sign(
                new Request.Builder().url("http://127.0.0.1/api/orders?race=1").build(), offsetMillis));
        assertEquals(200, signed.sendTo(server.port()).status, "the first copy");
        final int hits = server.hits();
        final long edgeMillis = (stamp + WINDOW_SECONDS) * 1000;
        final List<RawHttp.Response> answers =
                releaseAround(server.port(), signed.bytes(), edgeMillis - COPIES / 4);
        for (RawHttp.Response answer : answers) {
            if (answer.status != 200 && answer.status != 401) throw new AssertionError("a copy got " + answer);
        }
        return server.hits() - hits;
    }

    // Opens COPIES connections and writes each request but its last byte; then, from
    // firstMillis on, writes the last bytes one connection every STEP_NANOS, and reads the answers.
    private static List<RawHttp.Response> releaseAround(int port, byte[] request, long firstMillis)
            throws Exception {
        final List<Socket> sockets = new ArrayList<>();
        final ExecutorService readers = Executors.newFixedThreadPool(COPIES);
        try {
            for (int i = 0; i < COPIES; ++i) {
                final Socket socket = new Socket(InetAddress.getLoopbackAddress(), port);
                socket.setSoTimeout(20_000);
                socket.setTcpNoDelay(true);
                socket.getOutputStream().write(request, 0, request.length - 1);
                socket.getOutputStream().flush();
                sockets.add(socket);
            }
            final long wait = firstMillis - System.currentTimeMillis();
            if (wait > 0) Thread.sleep(wait);
            final long start = System.nanoTime();
            final List<Future<RawHttp.Response>> answers = new ArrayList<>();
            for (int i = 0; i < COPIES; ++i) {
                while (System.nanoTime() - start < i * STEP_NANOS) Thread.onSpinWait();
                final OutputStream out = sockets.get(i).getOutputStream();
                out.write(request[request.length - 1]);
                out.flush();
                final InputStream in = sockets.get(i).getInputStream();
                answers.add(readers.submit(() -> read(in)));
            }
            final List<RawHttp.Response> responses = new ArrayList<>();
            for (Future<RawHttp.Response> answer : answers) responses.add(answer.get());
            return responses;
        } finally {
            readers.shutdownNow();
            for (Socket socket : sockets) socket.close();
        }
    }

    private static RawHttp.Response read(InputStream in) {
        try {
            return RawHttp.read(in);
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
    }
}
