package com.ruxo.sales.http;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.ruxo.sales.server.servlet.PostgresServer;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.function.Predicate;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.EnumSource;

/**
 * The fleet under traffic while its database goes away: stopped (fast, and as in a crash) or hung
 * mid-run. Nothing is accepted that the database did not record, every answer comes within a few
 * seconds, and no server thread is left serving a request. When the database is back, every
 * server passes honest requests again without a restart, and what was accepted before stays
 * refused.
 */
class FleetDatabaseFaultsTest extends WithFleet {
    private static final int THREADS = 12;

    /**
     * The longest any answer may take while the database is away: the slowest of the server
     * guide's timeouts is the 3 s login timeout, with room for a loaded machine.
     */
    private static final long ANSWER_BOUND_MILLIS = 5_000;

    /** Well past the end of a call that was on an open connection when the database hung. */
    private static final long SETTLE_NANOS = 1_000_000_000;

    /** Requests each server accepts before the fault, and after it, before the traffic stops. */
    private static final int ACCEPTED = 20;
    private static final long AWAIT_MILLIS = 20_000;

    /** When the database went away, when it was brought back, and when it was back. */
    private static final class Outage {
        long away;
        long returning;
        long back;
    }

    @ParameterizedTest
    @EnumSource(PostgresServer.Stop.class)
    void aDatabaseStoppedMidRunFailsEveryServerClosedPromptlyAndIsRecoveredFrom(PostgresServer.Stop how)
            throws Exception {
        final Outage outage = new Outage();
        final Traffic traffic = Traffic.start(fleet.servers(), THREADS);
        final List<Traffic.Exchange> exchanges = runThrough(traffic, outage, () -> {
            db.stop(how);
            outage.away = System.nanoTime();
            // Stopped, it refuses connections at once: many answers per server, then it returns.
            traffic.awaitAnswered(outage.away, 20, AWAIT_MILLIS);
            Thread.sleep(300);
        }, db::restart);

        // An exchange that began after the database stopped and ended before it was started again.
        for (int server = 0; server < fleet.size(); ++server) {
            assertOnlyRefused(exchanges, server, e -> e.within(outage.away, outage.returning));
        }
        assertRecovered(exchanges, outage);
    }

    @Test
    void aHungDatabaseMidRunAnswersWithinTheBoundAndNothingUnrecordedIsAccepted() throws Exception {
        // The pooled servers have connections enough open: what a pool does when it must open
        // one while the database hangs is the pool's affair, not the store's.
        fillPools();
        final Outage outage = new Outage();
        final Traffic traffic = Traffic.start(fleet.servers(), THREADS);
        final List<Traffic.Exchange> exchanges = runThrough(traffic, outage, () -> {
            // New connections are accepted by the kernel and never answered; open sessions go on.
            db.pause();
            outage.away = System.nanoTime();
            // Longer than any answer may take, so that a thread left waiting would show.
            Thread.sleep(ANSWER_BOUND_MILLIS + 500);
        }, db::resume);

        // The server that opens a connection per call gets none: it refuses every call that ended
        // while the database hung, except one that had its connection already and ended at once.
        assertOnlyRefused(exchanges, PER_CALL_SERVER,
                e -> e.finishedNanos >= outage.away + SETTLE_NANOS && e.finishedNanos <= outage.returning);
        assertRecovered(exchanges, outage);
    }

    private interface Step {
        void run() throws Exception;
    }

    /**
     * Runs the traffic until every server has accepted some requests, then {@code fault}, then
     * {@code repair} (always), then until every server has accepted some more; stops the traffic
     * and returns its exchanges.
     */
    private static List<Traffic.Exchange> runThrough(Traffic traffic, Outage outage, Step fault, Step repair)
            throws Exception {
        try {
            traffic.awaitAccepted(0, ACCEPTED, AWAIT_MILLIS);
            try {
                fault.run();
            } finally {
                outage.returning = System.nanoTime();
                repair.run();
                outage.back = System.nanoTime();
            }
            traffic.awaitAccepted(outage.back, ACCEPTED, AWAIT_MILLIS);
        } catch (Throwable failure) {
            try {
                traffic.stop();
            } catch (Throwable stopping) {
                failure.addSuppressed(stopping);
            }
            throw failure;
        }
        return traffic.stop();
    }

    /** Every exchange with {@code server} that {@code whileAway} selects was refused with 503, and there were some. */
    private static void assertOnlyRefused(List<Traffic.Exchange> exchanges, int server, Predicate<Traffic.Exchange> whileAway) {
        int away = 0;
        for (Traffic.Exchange e : exchanges) {
            if (e.server != server || !whileAway.test(e)) continue;
            ++away;
            assertEquals(503, e.status, () -> "while the database was away: " + e);
        }
        assertTrue(away >= 1, "no exchange with server " + server + " happened while the database was away");
    }

    /**
     * Every answer came within the bound and was 200 or 503; no server thread is left serving a
     * request; each server failed at most once per pooled connection after the database was back
     * (a pool hands out a connection broken by the outage once); and accepted requests are refused
     * as replays on another server: those answered near the moments the database went and came
     * back, where a lost commit would show, and a sample of the others.
     */
    private static void assertRecovered(List<Traffic.Exchange> exchanges, Outage outage) throws Exception {
        long slowest = 0;
        final int[] refusedAfter = new int[fleet.size()];
        final List<Traffic.Exchange> accepted = new ArrayList<>();
        for (Traffic.Exchange e : exchanges) {
            assertTrue(e.status == 200 || e.status == 503, () -> "an answer other than 200 or 503: " + e);
            assertTrue(e.millis() < ANSWER_BOUND_MILLIS, () -> "an answer slower than the bound: " + e);
            slowest = Math.max(slowest, e.millis());
            if (e.status == 200) accepted.add(e);
            if (e.status == 503 && e.startedNanos >= outage.back) ++refusedAfter[e.server];
        }
        fleet.awaitIdle(1_000);
        for (int server = 0; server < fleet.size(); ++server) {
            assertTrue(refusedAfter[server] <= POOL_CONNECTIONS,
                    "server " + server + " refused " + refusedAfter[server] + " requests after the database was back");
        }
        System.out.printf("%d exchanges, %d accepted, slowest answer %d ms; away %d ms, back %d ms later;"
                        + " refused after that, per server: %s%n",
                exchanges.size(), accepted.size(), slowest, (outage.returning - outage.away) / 1_000_000,
                (outage.back - outage.returning) / 1_000_000, Arrays.toString(refusedAfter));
        assertReplaysRefused(replaySample(accepted, outage));
    }

    /** How near a change of the database's state an exchange must be to count as at risk. */
    private static final long NEAR_NANOS = 300_000_000;

    private static List<Traffic.Exchange> replaySample(List<Traffic.Exchange> accepted, Outage outage) {
        final List<Traffic.Exchange> near = new ArrayList<>();
        final List<Traffic.Exchange> others = new ArrayList<>();
        for (Traffic.Exchange e : accepted) {
            boolean atRisk = false;
            for (long change : new long[] {outage.away, outage.returning, outage.back}) {
                atRisk |= Math.abs(e.startedNanos - change) < NEAR_NANOS || Math.abs(e.finishedNanos - change) < NEAR_NANOS;
            }
            (atRisk ? near : others).add(e);
        }
        final List<Traffic.Exchange> sample = evenly(near, 300);
        sample.addAll(evenly(others, 100));
        return sample;
    }

    /** At most {@code n} of the exchanges, evenly spread over the list. */
    private static List<Traffic.Exchange> evenly(List<Traffic.Exchange> exchanges, int n) {
        final List<Traffic.Exchange> picked = new ArrayList<>();
        final int size = exchanges.size();
        for (int i = 0; i < Math.min(n, size); ++i) picked.add(exchanges.get((int) ((long) i * size / Math.min(n, size))));
        return picked;
    }
}
