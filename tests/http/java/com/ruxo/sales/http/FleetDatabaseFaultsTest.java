package com.ruxo.sales.http;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeFalse;
import static org.junit.jupiter.api.Assumptions.assumeTrue;
import com.ruxo.sales.httptest.RawHttp;
import com.ruxo.sales.server.nonce.PostgresServer;
import com.ruxo.sales.server.nonce.StoreInternals;
import java.sql.Connection;
import java.sql.Statement;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.function.Predicate;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.EnumSource;

/**
 * The fleet under traffic while its database fails: stopped (fast, and as in a crash), hung (its
 * postmaster, or every process), its pool exhausted, a row locked; with two shards, one shard
 * stopped. Nothing is accepted that the database did not record; every answer comes within the
 * store's bound (at once while the store fails fast); no server thread is left serving a request.
 * When the database is back, every server passes honest requests again without a restart, and
 * what was accepted before stays refused.
 */
class FleetDatabaseFaultsTest extends WithFleet {
    private static final int THREADS = 12;

    /** The store's bound on an answer: the query timeout, 2 s, and a quarter of a second. */
    private static final long STORE_BOUND_MILLIS = 2_250;
    /** The bound on every answer: the store's, and the exchange's own time on a loaded machine. */
    private static final long ANSWER_BOUND_MILLIS = 2_500 + 500;
    /**
     * The bounds on answers while the store fails fast: it answers at once (its own bound is
     * 50 ms), and the exchange adds the client's and the server's time, which on a loaded machine
     * is now and then more; so nine in ten within 150 ms and all within 1 s.
     */
    private static final long FAST_BOUND_MILLIS = 50 + 100;
    private static final long FAST_OUTLIER_BOUND_MILLIS = 1_000;

    /** Well past the end of a call that was on an open connection when the database hung. */
    private static final long SETTLE_NANOS = 1_000_000_000;

    /**
     * How long after the database is back a server may still refuse: its store fails fast until
     * its probe (every 250 ms) reaches the database, and its pool opens connections again; with
     * room for a loaded machine.
     */
    private static final long RECOVERY_NANOS = 2_000_000_000L;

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
        assumeFalse(SHARDED, "a stopped shard has its own case");
        final Outage outage = new Outage();
        final Traffic traffic = Traffic.start(fleet.servers(), THREADS);
        final Spells spells = Spells.watch();
        final List<Traffic.Exchange> exchanges = runThrough(traffic, outage, () -> {
            db.stop(how);
            outage.away = System.nanoTime();
            // Many answers per server, most of them while the stores fail fast.
            traffic.awaitAnswered(outage.away, 40, AWAIT_MILLIS);
            Thread.sleep(300);
        }, db::restart);

        // An exchange that began after the database stopped and ended before it was started again.
        for (int server = 0; server < fleet.size(); ++server) {
            assertOnlyRefused(exchanges, server, e -> e.within(outage.away, outage.returning));
        }
        assertRecovered(exchanges, outage, spells.stop(), true);
    }

    @Test
    void aHungPostmasterMidRunAnswersWithinTheBoundAndNothingUnrecordedIsAccepted() throws Exception {
        assumeFalse(SHARDED, "the shards hang as one database does");
        // The pooled servers have their connections open: they need no new one while it hangs.
        fillPools();
        final Outage outage = new Outage();
        final Traffic traffic = Traffic.start(fleet.servers(), THREADS);
        final Spells spells = Spells.watch();
        final List<Traffic.Exchange> exchanges = runThrough(traffic, outage, () -> {
            // New connections are accepted by the kernel and never answered; open sessions go on.
            db.pause();
            outage.away = System.nanoTime();
            // Longer than any call may wait for the store, so that a thread left waiting would show.
            Thread.sleep(STORE_BOUND_MILLIS + 500);
        }, db::resume);

        // The server that opens a connection per call gets none: it refuses every call that ended
        // while the database hung, except one that had its connection already and ended at once.
        assertOnlyRefused(exchanges, PER_CALL_SERVER,
                e -> e.finishedNanos >= outage.away + SETTLE_NANOS && e.finishedNanos <= outage.returning);
        assertRecovered(exchanges, outage, spells.stop(), false);
    }

    @Test
    void everyProcessOfTheDatabaseFrozenMidRunFailsEveryServerWithinTheBoundThenAtOnce() throws Exception {
        assumeFalse(SHARDED, "the shards hang as one database does");
        final Outage outage = new Outage();
        final Traffic traffic = Traffic.start(fleet.servers(), THREADS);
        final Spells spells = Spells.watch();
        final List<Traffic.Exchange> exchanges = runThrough(traffic, outage, () -> {
            db.freezeAll(true);
            outage.away = System.nanoTime();
            // Past the store's bound, and then a while failing fast.
            Thread.sleep(STORE_BOUND_MILLIS + 1_250);
        }, () -> db.freezeAll(false));

        for (int server = 0; server < fleet.size(); ++server) {
            assertOnlyRefused(exchanges, server, e -> e.within(outage.away, outage.returning));
        }
        assertRecovered(exchanges, outage, spells.stop(), true);
    }

    @Test
    void aPoolExhaustedByOthersFailsOnlyItsServerWithinTheBoundThenAtOnce() throws Exception {
        assumeFalse(SHARDED, "the shards' pools are exhausted as one database's are");
        final Outage outage = new Outage();
        final Traffic traffic = Traffic.start(fleet.servers(), THREADS);
        final Spells spells = Spells.watch();
        final List<Connection> held = new ArrayList<>();
        final List<Traffic.Exchange> exchanges = runThrough(traffic, outage, () -> {
            for (int i = 0; i < POOL_CONNECTIONS; ++i) held.add(pools.get(0).getConnection());
            outage.away = System.nanoTime();
            traffic.awaitAnswered(outage.away, 40, AWAIT_MILLIS);
        }, () -> {
            for (Connection connection : held) connection.close();
        });

        assertOnlyRefused(exchanges, 0, e -> e.within(outage.away, outage.returning));
        for (int server = 1; server < fleet.size(); ++server) {
            final int other = server;
            assertOnlyAccepted(exchanges, e -> e.server == other, "server " + other + ", whose pool is its own");
        }
        assertRecovered(exchanges, outage, spells.stop(), true);
    }

    @Test
    void aLockedRowAnswersItsReplaysWithinTheBoundAndStarvesNoHonestRequest() throws Exception {
        assumeFalse(SHARDED, "a shard's rows lock as one database's do");
        final Traffic traffic = Traffic.start(fleet.servers(), THREADS);
        try {
            traffic.awaitAccepted(0, ACCEPTED, AWAIT_MILLIS);
        } catch (Throwable failure) {
            traffic.stop();
            throw failure;
        }
        final List<Traffic.Exchange> before = traffic.stop();
        final Traffic.Exchange used = accepted(before).get(0);
        final Traffic.Exchange deleted = accepted(before).get(1);
        final Traffic honest = Traffic.start(fleet.servers(), THREADS);
        final List<Traffic.Exchange> exchanges;
        try (Connection holder = db.dataSource().getConnection(); Statement lock = holder.createStatement()) {
            holder.setAutoCommit(false);
            // {the lock held on the row, the answer every copy must get}: a row the store's
            // snapshot sees is a replay, whatever another transaction does to it, and no copy
            // waits on its lock.
            final Object[][] locks = {
                {"SELECT * FROM \"" + TABLE + "\" WHERE nonce_sha256 = sha256('" + used.nonce() + "') FOR UPDATE", used, 401},
                {"DELETE FROM \"" + TABLE + "\" WHERE nonce_sha256 = sha256('" + deleted.nonce() + "')", deleted, 401},
            };
            for (Object[] rowLock : locks) {
                lock.execute((String) rowLock[0]);
                final Traffic.Exchange copied = (Traffic.Exchange) rowLock[1];
                final int[] ports = new int[3 * POOL_CONNECTIONS];
                for (int i = 0; i < ports.length; ++i) ports[i] = fleet.server(i % fleet.size()).port();
                final long started = System.nanoTime();
                final List<RawHttp.Response> answers = RawHttp.sendTogether(ports, copied.sent.bytes());
                final long millis = (System.nanoTime() - started) / 1_000_000;
                for (RawHttp.Response answer : answers) assertEquals(rowLock[2], answer.status, rowLock[0] + ": " + answer);
                assertTrue(millis < ANSWER_BOUND_MILLIS, ports.length + " copies were answered in " + millis + " ms");
                System.out.printf("%s: %d copies answered %s in %d ms%n", ((String) rowLock[0]).split(" ")[0],
                        ports.length, rowLock[2], millis);
            }
            holder.rollback();
        } finally {
            exchanges = honest.stop();
        }
        assertOnlyAccepted(exchanges, e -> true, "honest traffic beside the locked rows");
        assertReplaysRefused(List.of(used, deleted));
    }

    @Test
    void oneShardStoppedMidRunFailsOnlyItsNoncesAndIsRecoveredFrom() throws Exception {
        assumeTrue(SHARDED, "only a sharded fleet has a shard to stop");
        final Outage outage = new Outage();
        final Traffic traffic = Traffic.start(fleet.servers(), THREADS);
        final List<Traffic.Exchange> exchanges = runThrough(traffic, outage, () -> {
            db2.stop(PostgresServer.Stop.FAST);
            outage.away = System.nanoTime();
            traffic.awaitAnswered(outage.away, 40, AWAIT_MILLIS);
            Thread.sleep(300);
        }, db2::restart);

        int[] answered = new int[2];
        for (Traffic.Exchange e : exchanges) {
            if (!e.within(outage.away, outage.returning)) continue;
            final int shard = shardOf(e.nonce());
            ++answered[shard];
            assertEquals(shard == 1 ? 503 : 200, e.status, () -> "shard " + shard + "'s nonce, shard 1 stopped: " + e);
        }
        assertTrue(answered[0] > 0 && answered[1] > 0, "exchanges per shard while one was stopped: " + Arrays.toString(answered));
        assertRecovered(exchanges, outage, null, false);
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

    private static List<Traffic.Exchange> accepted(List<Traffic.Exchange> exchanges) {
        final List<Traffic.Exchange> accepted = new ArrayList<>();
        for (Traffic.Exchange e : exchanges) if (e.status == 200) accepted.add(e);
        return accepted;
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

    /** Every exchange that {@code which} selects was accepted, and there were some. */
    private static void assertOnlyAccepted(List<Traffic.Exchange> exchanges, Predicate<Traffic.Exchange> which, String what) {
        int selected = 0;
        for (Traffic.Exchange e : exchanges) {
            if (!which.test(e)) continue;
            ++selected;
            assertEquals(200, e.status, () -> what + ": " + e);
        }
        assertTrue(selected >= 1, "no exchange of " + what);
    }

    /**
     * Every answer came within the bound and was 200 or 503, and those made while the server's
     * store failed fast (when {@code spells} are given) within the fast bound, some of them when
     * {@code fastAnswersExpected}; no server thread is left serving a request; each server failed
     * at most once per pooled connection once the database had been back for the recovery time (a
     * pool may hand out a connection broken by the outage once); and accepted requests are refused as replays on
     * another server: those answered near the moments the database went and came back, where a
     * lost commit would show, and a sample of the others.
     */
    private static void assertRecovered(List<Traffic.Exchange> exchanges, Outage outage, Spells spells,
            boolean fastAnswersExpected) throws Exception {
        long slowest = 0;
        final List<Long> fastMillis = new ArrayList<>();
        final int[] refusedAfter = new int[fleet.size()];
        final long[] recoveredAfter = new long[fleet.size()];
        final List<Traffic.Exchange> accepted = new ArrayList<>();
        for (Traffic.Exchange e : exchanges) {
            assertTrue(e.status == 200 || e.status == 503, () -> "an answer other than 200 or 503: " + e);
            assertTrue(e.millis() < ANSWER_BOUND_MILLIS, () -> "an answer slower than the bound: " + e);
            slowest = Math.max(slowest, e.millis());
            if (spells != null && spells.failingFastThroughout(e)) {
                fastMillis.add(e.millis());
                assertTrue(e.millis() < FAST_OUTLIER_BOUND_MILLIS, () -> "an answer while failing fast: " + e);
            }
            if (e.status == 200) accepted.add(e);
            if (e.status == 503 && e.startedNanos >= outage.back + RECOVERY_NANOS) ++refusedAfter[e.server];
            if (e.status == 503 && e.startedNanos >= outage.back) {
                recoveredAfter[e.server] = Math.max(recoveredAfter[e.server], (e.finishedNanos - outage.back) / 1_000_000);
            }
        }
        if (fastAnswersExpected) assertTrue(!fastMillis.isEmpty(), "no answer came while a store failed fast");
        Collections.sort(fastMillis);
        final long fastMedian = fastMillis.isEmpty() ? 0 : fastMillis.get(fastMillis.size() / 2);
        final long fastNinth = fastMillis.isEmpty() ? 0 : fastMillis.get(fastMillis.size() * 9 / 10);
        assertTrue(fastNinth < FAST_BOUND_MILLIS, "while failing fast, one answer in ten took " + fastNinth + " ms or more");
        fleet.awaitIdle(1_000);
        for (int server = 0; server < fleet.size(); ++server) {
            assertTrue(refusedAfter[server] <= POOL_CONNECTIONS,
                    "server " + server + " refused " + refusedAfter[server] + " requests once it should have recovered");
        }
        System.out.printf("%d exchanges, %d accepted, slowest answer %d ms; %d while failing fast (median %d ms, 9 in 10"
                        + " within %d ms, slowest %d ms); away %d ms, back %d ms later; the last refusal after that,"
                        + " per server: %s ms%n",
                exchanges.size(), accepted.size(), slowest, fastMillis.size(), fastMedian, fastNinth,
                fastMillis.isEmpty() ? 0 : fastMillis.get(fastMillis.size() - 1), (outage.returning - outage.away) / 1_000_000,
                (outage.back - outage.returning) / 1_000_000, Arrays.toString(recoveredAfter));
        assertReplaysRefused(replaySample(accepted, outage));
    }

    /**
     * When each server's store failed fast, watched every 2 ms on a thread of its own from
     * {@link #watch} to {@link #stop}.
     */
    private static final class Spells {
        /** Per server, the [start, end] nanos of each spell, the end Long.MAX_VALUE while it lasts. */
        private final List<List<long[]>> spells = new ArrayList<>();
        private final Thread watcher;
        private volatile boolean watching = true;

        private Spells() {
            for (int server = 0; server < fleet.size(); ++server) spells.add(new ArrayList<>());
            watcher = new Thread(this::watchAll, "spells");
            watcher.setDaemon(true);
        }

        static Spells watch() {
            final Spells spells = new Spells();
            spells.watcher.start();
            return spells;
        }

        private void watchAll() {
            final boolean[] was = new boolean[fleet.size()];
            while (watching) {
                for (int server = 0; server < fleet.size(); ++server) {
                    final boolean now = StoreInternals.failingFast(fleet.store(server));
                    final long at = System.nanoTime();
                    synchronized (this) {
                        if (now && !was[server]) spells.get(server).add(new long[] {at, Long.MAX_VALUE});
                        if (!now && was[server]) spells.get(server).get(spells.get(server).size() - 1)[1] = at;
                    }
                    was[server] = now;
                }
                try {
                    Thread.sleep(2);
                } catch (InterruptedException e) {
                    return;
                }
            }
        }

        Spells stop() throws InterruptedException {
            watching = false;
            watcher.join();
            return this;
        }

        /** True when the exchange's server failed fast from 5 ms before it began to its end. */
        synchronized boolean failingFastThroughout(Traffic.Exchange e) {
            for (long[] spell : spells.get(e.server)) {
                if (spell[0] <= e.startedNanos - 5_000_000 && spell[1] >= e.finishedNanos) return true;
            }
            return false;
        }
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
