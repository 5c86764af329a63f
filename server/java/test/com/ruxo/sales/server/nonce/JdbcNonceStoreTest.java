package com.ruxo.sales.server.nonce;

import com.ruxo.sales.server.Check;
import java.io.IOException;
import java.io.PrintWriter;
import java.math.BigInteger;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.security.MessageDigest;
import java.security.SecureRandom;
import java.sql.Connection;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.sql.Statement;
import java.time.Duration;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.IdentityHashMap;
import java.util.List;
import java.util.Map;
import java.util.Random;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ThreadLocalRandom;
import java.util.concurrent.atomic.AtomicIntegerArray;
import java.util.concurrent.atomic.AtomicLong;
import java.util.logging.Level;
import java.util.logging.Logger;
import javax.sql.DataSource;
import org.postgresql.ds.PGSimpleDataSource;

/**
 * The shared nonce stores against real PostgreSQL servers that the test starts: first use on one
 * server and on another, races, the guard by the database's clock (late calls and concurrent
 * purges), group commit, the table's preparation (as a role that does not own the schema, on
 * PostgreSQL 15), purging without traffic, each fault of the database with its time bounds, and
 * shards over two servers.
 *
 * <p>Usage: JdbcNonceStoreTest STORE_GUIDE (docs/nonce-store.md, whose DDL must be the store's).
 */
public final class JdbcNonceStoreTest {
    private static final long LATER = 10 * 60_000;
    private static final int THREADS = 16;

    /**
     * The bound on every answer while the database is away: the default store's is the query
     * timeout (2 s) plus a quarter of a second; with room for a loaded machine.
     */
    private static final long ANSWER_BOUND_MILLIS = 2_500 + 500;
    /**
     * The bounds on an answer once the store fails fast: it throws at once (its bound is 50 ms),
     * but on a loaded machine a thread now and then waits for a core; so nine in ten within
     * 150 ms and all within 1 s.
     */
    private static final long FAST_BOUND_MILLIS = 50 + 100;
    private static final long FAST_OUTLIER_BOUND_MILLIS = 1_000;

    /**
     * A store whose purge runs every 50 ms and keeps expired rows 2.5 s: the grace exceeds the 2 s
     * that it trusts an answer for.
     */
    private static final JdbcNonceStore.Timing QUICK_PURGE = JdbcNonceStore.Timing.of(1_000).purging(2_500, 50);

    private static final Logger HIKARI = Logger.getLogger("com.zaxxer.hikari");

    private static PostgresServer db;
    private static PostgresServer db2;
    private static int tables;

    public static void main(String[] args) throws Exception {
        if (args.length != 1) throw new IllegalArgumentException("usage: JdbcNonceStoreTest STORE_GUIDE");
        String guide = new String(Files.readAllBytes(Paths.get(args[0])), StandardCharsets.UTF_8);
        HIKARI.setLevel(Level.SEVERE); // the fault cases make pools complain
        Check check = new Check();
        int status;
        CompletableFuture<PostgresServer> second = CompletableFuture.supplyAsync(() -> {
            try {
                return PostgresServer.start();
            } catch (IOException e) {
                throw new java.io.UncheckedIOException(e);
            }
        });
        try (PostgresServer server = PostgresServer.start(); PostgresServer other = second.join()) {
            db = server;
            db2 = other;
            run(check, guide);
            status = check.finish();
        }
        System.exit(status);
    }

    private static void run(Check check, String guide) {
        check.test("a nonce's first use is true and every later use false, on every server", () -> {
            String table = newTable();
            List<JdbcNonceStore> servers = List.of(
                    new JdbcNonceStore(db.dataSource(), table),
                    new JdbcNonceStore(db.dataSource(), table),
                    new JdbcNonceStore(new ManualCommit(db), table));
            String[] nonces = {
                "n0Bq3V", "n0bq3v", "n0Bq3V ", "", "\u0000", "\u00e9t\u00e9", "\ud83d\ude00",
                "x".repeat(10_000), "'; DROP TABLE " + table + "; --",
            };
            for (int i = 0; i < nonces.length; ++i) {
                String nonce = nonces[i];
                JdbcNonceStore first = servers.get(i % servers.size());
                Check.isTrue(first.firstUse(nonce, now() + LATER), "first use of nonce " + i);
                Check.equal(1L, rowsFor(table, nonce), "rows for nonce " + i + " seen by another session");
                for (JdbcNonceStore server : servers) {
                    Check.isTrue(!server.firstUse(nonce, now() + LATER), "replay of nonce " + i + " on " + server);
                }
            }
            Check.equal((long) nonces.length, count(table, ""), "rows");
            closeAll(servers);
        });

        check.test("16 threads on two servers racing on one nonce: exactly one is first", () -> {
            String table = newTable();
            List<JdbcNonceStore> servers = twoServers(table);
            for (int round = 0; round < 30; ++round) {
                String nonce = "race-" + round;
                // Half the rounds hold the table locked until both servers' inserts wait on it, so
                // that they meet in the database at once.
                List<Outcome> outcomes = round % 2 == 0
                        ? raceBehindLock(table, servers, nonce, now() + LATER)
                        : concurrently(THREADS, t -> servers.get(t % 2).firstUse(nonce, now() + LATER), null);
                Check.equal(1, firsts(outcomes), "calls that were first in round " + round);
            }
            Check.equal(30L, count(table, ""), "rows, one a round");
            closeAll(servers);
        });

        check.test("an expiry that has passed by the database's clock is refused, and a used nonce is never taken over",
                () -> {
            String table = newTable();
            JdbcNonceStore store = new JdbcNonceStore(db.dataSource(), table);
            // {nonce, expiry relative to the database's clock, the answer}, in order.
            Object[][] calls = {
                {"past", -1_000L, false},
                {"just past", -50L, false},
                {"soon", 400L, true},
                {"soon", 400L, false},
                {"soon", LATER, false},
                {"later", LATER, true},
                {"later", -1_000L, false},
                {"later", 2 * LATER, false},
            };
            for (Object[] call : calls) {
                long expiry = dbNow() + (Long) call[1];
                Check.equal(call[2], store.firstUse((String) call[0], expiry), call[0] + " expiring at now + " + call[1]);
            }
            Check.equal(0L, rowsFor(table, "past") + rowsFor(table, "just past"), "rows of the refused nonces");
            Thread.sleep(500);
            Check.isTrue(!store.firstUse("soon", dbNow() + LATER), "soon, after its expiry, with a new one");
            Check.equal(1L, rowsFor(table, "soon"), "the row of soon is kept past its expiry");
            store.close();
        });

        check.test("late calls and concurrent purges never make a nonce first twice", () -> {
            // Two servers purge every 50 ms; one of them gets its connections up to 300 ms late,
            // so that calls reach the database after their nonce's expiry, and after its purge.
            String table = newTable();
            DataSource late = new LatePool(db.pooledDataSource(8), 300);
            List<JdbcNonceStore> servers = List.of(
                    new JdbcNonceStore(db.pooledDataSource(8), table, QUICK_PURGE),
                    new JdbcNonceStore(late, table, QUICK_PURGE));
            for (JdbcNonceStore server : servers) server.prepare();
            int nonces = 150;
            long[] expiries = new long[nonces];
            long start = dbNow();
            for (int n = 0; n < nonces; ++n) expiries[n] = start + 100 + 3 * n;
            AtomicIntegerArray firsts = new AtomicIntegerArray(nonces);
            AtomicLong unanswered = new AtomicLong();
            // Until every row has been purged for a second.
            long until = System.currentTimeMillis() + 100 + 3 * nonces + QUICK_PURGE.graceMillis + 1_000;
            List<Outcome> outcomes = concurrently(12, t -> {
                Random random = new Random(t);
                while (System.currentTimeMillis() < until) {
                    int n = random.nextInt(nonces);
                    try {
                        if (servers.get(t % 2).firstUse("late-" + n, expiries[n])) firsts.incrementAndGet(n);
                    } catch (IOException e) {
                        unanswered.incrementAndGet();
                    }
                }
                return true;
            }, null);
            for (Outcome outcome : outcomes) Check.equal(Boolean.TRUE, outcome.first, "a caller: " + outcome);
            int used = 0;
            for (int n = 0; n < nonces; ++n) {
                Check.isTrue(firsts.get(n) <= 1, "nonce " + n + " was first " + firsts.get(n) + " times");
                used += firsts.get(n);
            }
            Check.isTrue(used > nonces / 2, "only " + used + " of " + nonces + " nonces were first once");
            Check.equal(0L, count(table, ""), "rows left: the purge deleted them while calls came");
            System.out.printf("  %d of %d nonces first once, %d calls unanswered%n", used, nonces, unanswered.get());
            closeAll(servers);
        });

        check.test("servers of windows 2 s and 120 s on one table: no copy is first again after the shorter"
                + " retention, whichever declared first and whether the longer one starts before or after the purge",
                () -> {
            // {when the longer server declares its retention, the stores are two shards on two databases}
            String longFirst = "before the shorter one records";
            String shortFirst = "after the shorter one records, before its purge";
            String afterPurge = "after the shorter one's purge forgot its nonces";
            Object[][] cases = {
                {longFirst, false}, {shortFirst, false}, {afterPurge, false}, {shortFirst, true}, {afterPurge, true},
            };
            long shortRetention = 2_000;
            long longRetention = 120_000;
            byte[] hashKey = new byte[32];
            List<String> tables = new ArrayList<>();
            List<NonceStore> shorter = new ArrayList<>();
            List<NonceStore> longer = new ArrayList<>();
            List<AutoCloseable> opened = new ArrayList<>();
            // Each case's nonces signed 1.5 s before: the shorter server keeps them 0.5 s more, then
            // the grace.
            long[] signedAt = new long[cases.length];
            for (int c = 0; c < cases.length; ++c) {
                String table = newTable();
                tables.add(table);
                boolean sharded = (Boolean) cases[c][1];
                shorter.add(fleetServer(table, sharded, hashKey, opened));
                longer.add(cases[c][0] == afterPurge ? null : fleetServer(table, sharded, hashKey, opened));
                // A server's first calls declare its retention.
                if (cases[c][0] == longFirst) startServing(longer.get(c), longRetention, "long-" + c);
                long signed = signedAt[c] = dbNow() - 1_500;
                for (int i = 0; i < 10; ++i) {
                    Check.isTrue(shorter.get(c).firstUse("copied-" + i, signed, signed + shortRetention),
                            "case " + c + " (" + cases[c][0] + "): first use of copied-" + i + " on the shorter server");
                }
                if (cases[c][0] == shortFirst) startServing(longer.get(c), longRetention, "long-" + c);
            }
            Thread.sleep(Math.max(0, signedAt[cases.length - 1] + shortRetention - dbNow()) + QUICK_PURGE.graceMillis + 500);
            for (int c = 0; c < cases.length; ++c) {
                String table = tables.get(c);
                PostgresServer[] databases = (Boolean) cases[c][1] ? new PostgresServer[] {db, db2} : new PostgresServer[] {db};
                long left = 0;
                for (int i = 0; i < 10; ++i) {
                    for (PostgresServer database : databases) left += rowsFor(database, table, "copied-" + i);
                }
                if (cases[c][0] == afterPurge) {
                    // The shorter server alone: its purge forgot the nonces; the longer one starts now.
                    Check.equal(0L, left, "case " + c + " (" + cases[c][0] + "): rows left before the longer server starts");
                    longer.set(c, fleetServer(table, (Boolean) cases[c][1], hashKey, opened));
                } else {
                    Check.equal(10L, left, "case " + c + " (" + cases[c][0] + "): rows kept for the longer server");
                }
                for (int i = 0; i < 10; ++i) {
                    Check.isTrue(!longer.get(c).firstUse("copied-" + i, signedAt[c], signedAt[c] + longRetention),
                            "case " + c + " (" + cases[c][0] + "): copy of copied-" + i + " on the longer server");
                }
                long now = dbNow();
                Check.isTrue(longer.get(c).firstUse("fresh-" + c, now - 1_000, now - 1_000 + longRetention),
                        "case " + c + " (" + cases[c][0] + "): a fresh nonce on the longer server");
                Check.isTrue(shorter.get(c).firstUse("fresh-short-" + c, now - 1_000, now - 1_000 + shortRetention),
                        "case " + c + " (" + cases[c][0] + "): a fresh nonce on the shorter server");
                // One store for two checks of different windows serves both.
                Check.isTrue(longer.get(c).firstUse("fresh-both-" + c, now - 1_000, now - 1_000 + shortRetention),
                        "case " + c + " (" + cases[c][0] + "): a fresh nonce of the shorter retention on the longer store");
            }
            Check.equal(2L, query("SELECT count(*) FROM \"" + tables.get(0) + "\" WHERE octet_length(nonce_sha256) = "
                    + FleetRetention.KEY_BYTES), "declarations in the table");
            closeAll(opened);
        });

        check.test("through PgBouncer in transaction pooling mode, in each layout: copies racing on two servers are"
                + " first once, and the declarations and the purge (or the partitions' drop) work", () -> {
            try (PgBouncerServer bouncer = PgBouncerServer.start(db, 4)) {
              for (JdbcNonceStore.Layout layout : JdbcNonceStore.Layout.values()) {
                String table = newTable();
                // Two servers of 8 connections each to a pooler that has 4 to the database: each
                // transaction may run on any server connection.
                List<JdbcNonceStore> servers = new ArrayList<>();
                for (int s = 0; s < 2; ++s) {
                    servers.add(new JdbcNonceStore(db.pooledDataSource(8, bouncer.dataSource()), table,
                            QUICK_PURGE.partitioning(1_000), 8, layout));
                }
                for (JdbcNonceStore server : servers) server.prepare();
                // One retention, 2 s, for every call: the purge keeps no row longer.
                for (int round = 0; round < 20; ++round) {
                    String nonce = "bounced-" + round;
                    long signed = now();
                    List<Outcome> outcomes = concurrently(THREADS,
                            t -> servers.get(t % 2).firstUse(t < 8 ? nonce : nonce + "-" + t, signed, signed + 2_000), null);
                    checkOneCopyFirst(round, outcomes);
                }
                // Nonces that expire at once: the purge (its lock and its delete, one transaction) deletes them.
                long signed = dbNow() - 1_500;
                for (int i = 0; i < 20; ++i) {
                    Check.isTrue(servers.get(i % 2).firstUse("short-" + i, signed, signed + 2_000), "short-" + i);
                }
                // A partition goes once its last signed time, plus the retention and the grace, has passed.
                Thread.sleep(500 + QUICK_PURGE.graceMillis + 500 + (layout == JdbcNonceStore.Layout.PARTITIONS ? 1_000 : 0));
                Check.equal(0L, count(table, "WHERE expires_at < " + (signed + 2_000 + 1)), layout + ": expired rows left");
                Check.equal(1L, count(table, "WHERE octet_length(nonce_sha256) = " + FleetRetention.KEY_BYTES),
                        "declarations");
                for (int i = 0; i < 20; ++i) {
                    Check.isTrue(!servers.get(0).firstUse("short-" + i, signed, signed + 2_000), "a copy of short-" + i);
                }
                closeAll(servers);
              }
            }
        });

        check.test("the partitioned layout: copies are first once on servers of different windows; partitions are"
                + " attached ahead and on demand, and dropped whole once expired", () -> {
            String table = newTable();
            // Partitions of 1 s of signed time; a purge every 50 ms, 1.6 s of grace.
            JdbcNonceStore.Timing quick = JdbcNonceStore.Timing.of(500).purging(1_600, 50).partitioning(1_000);
            List<JdbcNonceStore> servers = new ArrayList<>();
            for (int s = 0; s < 2; ++s) {
                servers.add(new JdbcNonceStore(db.pooledDataSource(6), table, quick, 6, JdbcNonceStore.Layout.PARTITIONS));
            }
            for (JdbcNonceStore server : servers) server.prepare();
            Check.throwsA(IllegalStateException.class, () -> servers.get(0).firstUse("no signed time", now() + LATER),
                    "a call without the signed time");
            // Two servers whose retentions differ (0.5 s and 0.8 s): the copies' expiries differ, their signed time not.
            long[] retentions = {500, 800};
            long signed = dbNow();
            for (int round = 0; round < 10; ++round) {
                String nonce = "partitioned-" + round;
                List<Outcome> outcomes = concurrently(THREADS, t -> t < 8
                        ? servers.get(t % 2).firstUse(nonce, signed, signed + retentions[t % 2])
                        : servers.get(t % 2).firstUse(nonce + "-" + t, signed, signed + retentions[t % 2]), null);
                checkOneCopyFirst(round, outcomes);
            }
            // Signed 20 s ahead: its partition is attached by the call that needs it.
            long ahead = dbNow() + 20_000;
            Check.isTrue(servers.get(0).firstUse("ahead", ahead, ahead + 500), "a nonce signed 20 s ahead");
            Check.isTrue(!servers.get(1).firstUse("ahead", ahead, ahead + 800), "its copy");
            String partitionsOf = "SELECT count(*) FROM pg_inherits WHERE inhparent = '\"" + table + "\"'::regclass"
                    + " AND inhrelid::regclass::text LIKE '" + table + "\\_p%'";
            long before = query(partitionsOf);
            Check.isTrue(before >= 2, before + " partitions of signed time");
            // Past the longest retention and the grace: the partition of the rounds goes whole.
            Thread.sleep(Math.max(0, signed + 1_000 + 800 - dbNow()) + quick.graceMillis + 600);
            Check.equal(0L, count(table, "WHERE signed_at = " + signed), "rows of the rounds");
            Check.equal(0L, query("SELECT count(*) FROM pg_class WHERE relname = '" + table + "_p" + signed / 1_000 + "'"),
                    "the rounds' partition");
            Check.equal(1L, rowsFor(table, "ahead"), "the row signed ahead, in a partition of its own");
            Check.equal(2L, count(table, "WHERE octet_length(nonce_sha256) = " + FleetRetention.KEY_BYTES), "declarations");
            Check.equal(0L, query("SELECT coalesce(sum(n_dead_tup), 0) FROM pg_stat_user_tables WHERE relname LIKE '"
                    + table + "%'"), "dead rows");
            Check.isTrue(!servers.get(1).firstUse("partitioned-0", signed, signed + 800), "a late copy, after the drop");
            closeAll(servers);
        });

        check.test("a migration from the layout of rows to the partitioned one accepts no copy in any of its steps;"
                + " stores over others close them", () -> {
            String rows = newTable();
            String partitioned = newTable();
            List<JdbcNonceStore> olds = new ArrayList<>();
            List<JdbcNonceStore> news = new ArrayList<>();
            List<MigratingNonceStore> both = new ArrayList<>();
            for (int server = 0; server < 2; ++server) {
                olds.add(new JdbcNonceStore(db.pooledDataSource(4), rows));
                news.add(new JdbcNonceStore(db.pooledDataSource(4), partitioned, JdbcNonceStore.DEFAULT_QUERY_TIMEOUT, 4,
                        JdbcNonceStore.Layout.PARTITIONS));
                both.add(new MigratingNonceStore(olds.get(server), news.get(server)));
                both.get(server).prepare();
            }
            // {the server that accepts a request, the server its copy goes to}: the first step
            // (the old store alone beside the migrating one), the migrating ones together, the
            // last step (the new store alone beside the migrating one).
            NonceStore[][] pairs = {
                {olds.get(0), both.get(1)}, {both.get(1), olds.get(0)}, {both.get(0), both.get(1)},
                {both.get(0), news.get(1)}, {news.get(1), both.get(0)},
            };
            for (int i = 0; i < pairs.length; ++i) {
                String nonce = "migrating-" + i;
                long signed = now();
                Check.isTrue(pairs[i][0].firstUse(nonce, signed, signed + LATER), "pair " + i + ": the first use");
                Check.isTrue(!pairs[i][1].firstUse(nonce, signed, signed + LATER), "pair " + i + ": its copy");
                Check.isTrue(!pairs[i][0].firstUse(nonce, signed, signed + LATER), "pair " + i + ": a copy to the first");
            }
            Check.throwsA(IllegalArgumentException.class, () -> new MigratingNonceStore(olds.get(0), olds.get(0)),
                    "one store as both");
            // Closing a store over others closes them.
            both.get(0).close();
            new ShardedNonceStore(List.of(olds.get(1), news.get(1)), new byte[16]).close();
            for (JdbcNonceStore closed : List.of(olds.get(0), news.get(0), olds.get(1), news.get(1))) {
                long signed = now();
                Check.throwsA(IOException.class, () -> closed.firstUse("after-close", signed, signed + LATER),
                        closed + " after its owner's close");
            }
        });

        check.test("calls that arrive together share statements and commits, and each gets its own answer", () -> {
            String table = newTable();
            JdbcNonceStore store = new JdbcNonceStore(db.pooledDataSource(8), table,
                    JdbcNonceStore.Timing.of(5_000).lockWaits(4_000));
            for (int i = 0; i < 8; ++i) Check.isTrue(store.firstUse("used-" + i, now() + LATER), "used-" + i);
            // {nonce of each thread, its expiry (relative), what it must answer}: 32 new nonces, 8
            // copies of one, 8 used ones, 8 expired ones.
            List<Object[]> calls = new ArrayList<>();
            for (int i = 0; i < 32; ++i) calls.add(new Object[] {"new-" + i, LATER, true});
            for (int i = 0; i < 8; ++i) calls.add(new Object[] {"copied", LATER, null});
            for (int i = 0; i < 8; ++i) calls.add(new Object[] {"used-" + i, LATER, false});
            for (int i = 0; i < 8; ++i) calls.add(new Object[] {"expired-" + i, -1_000L, false});
            List<Outcome> outcomes = behindLock(table, calls.size(),
                    t -> store.firstUse((String) calls.get(t)[0], now() + (Long) calls.get(t)[1]));
            int copiesFirst = 0;
            for (int t = 0; t < calls.size(); ++t) {
                Outcome outcome = outcomes.get(t);
                Check.isTrue(outcome.failure == null, "call " + t + ": " + outcome);
                if (calls.get(t)[2] == null) {
                    if (outcome.first) ++copiesFirst;
                } else {
                    Check.equal(calls.get(t)[2], outcome.first, calls.get(t)[0] + " in a batch");
                }
            }
            Check.equal(1, copiesFirst, "copies of one nonce that were first");
            long transactions = query("SELECT count(DISTINCT xmin::text) FROM \"" + table
                    + "\" WHERE expires_at > " + (now() + LATER / 2) + " AND nonce_sha256 NOT IN ("
                    + hexKeys("used-", 8) + ")");
            Check.isTrue(transactions <= 8, "the 33 new rows took " + transactions + " transactions");
            store.close();
        });

        check.test("group commit: a call starts a batch at once while a writer is free; calls that come while all"
                + " are busy share the next batch", () -> {
            // A writer that holds each batch until let go, recording every key.
            List<Integer> sizes = java.util.Collections.synchronizedList(new ArrayList<>());
            java.util.concurrent.Semaphore letGo = new java.util.concurrent.Semaphore(0);
            AtomicLong writing = new AtomicLong();
            GroupCommit batches = new GroupCommit(new GroupCommit.Writer() {
                @Override
                public void write(GroupCommit.Batch batch) throws IOException {
                    sizes.add(batch.size());
                    writing.incrementAndGet();
                    letGo.acquireUninterruptibly();
                    Arrays.fill(batch.recorded, true);
                }

                @Override
                public void unanswered() {}
            }, "group-commit-test", 4, 256, 10_000_000_000L);
            List<Thread> callers = new ArrayList<>();
            AtomicLong firsts = new AtomicLong();
            for (int i = 0; i < 10; ++i) {
                byte[] key = {(byte) i};
                Thread caller = new Thread(() -> {
                    try {
                        if (batches.firstUse(key, now() + LATER, 0)) firsts.incrementAndGet();
                    } catch (IOException e) {
                        throw new java.io.UncheckedIOException(e);
                    }
                });
                caller.start();
                callers.add(caller);
                // The first four each find a writer free; the rest find all four busy.
                long deadline = System.currentTimeMillis() + 5_000;
                while (writing.get() < Math.min(i + 1, 4) && System.currentTimeMillis() < deadline) Thread.sleep(1);
                Check.equal((long) Math.min(i + 1, 4), writing.get(), "batches being written after call " + i);
            }
            Thread.sleep(50); // the six waiting calls are queued
            letGo.release(4);
            long deadline = System.currentTimeMillis() + 5_000;
            while (sizes.size() < 5 && System.currentTimeMillis() < deadline) Thread.sleep(1);
            letGo.release(1);
            for (Thread caller : callers) caller.join(5_000);
            Check.equal("[1, 1, 1, 1, 6]", sizes.toString(), "the batches' sizes");
            Check.equal(10L, firsts.get(), "first uses");
            batches.close();
        });

        check.test("a batch that fails fails each of its calls, and records none of them", () -> {
            String table = newTable();
            JdbcNonceStore store = new JdbcNonceStore(db.pooledDataSource(8), table,
                    JdbcNonceStore.Timing.of(5_000).lockWaits(4_000));
            Check.isTrue(store.firstUse("warm", now() + LATER), "first call");
            execute("CREATE FUNCTION " + table + "_poison() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
                    + " IF NEW.nonce_sha256 = sha256('poison') THEN RAISE EXCEPTION 'poisoned'; END IF;"
                    + " RETURN NEW; END $$");
            execute("CREATE TRIGGER poison BEFORE INSERT ON \"" + table + "\" FOR EACH ROW EXECUTE FUNCTION "
                    + table + "_poison()");
            // The first calls occupy every writer, behind the lock; the twelve after them wait in
            // the queue, and the first writer to come back takes them in one batch.
            int ahead = JdbcNonceStore.DEFAULT_CONNECTIONS - 1;
            List<String> nonces = new ArrayList<>();
            for (int i = 0; i < ahead; ++i) nonces.add("ahead-" + i);
            nonces.add("poison");
            for (int i = 0; i < 11; ++i) nonces.add("queued-" + i);
            List<Outcome> outcomes = behindLock(table, nonces.size(), t -> store.firstUse(nonces.get(t), now() + LATER));
            for (int t = 0; t < nonces.size(); ++t) {
                Outcome outcome = outcomes.get(t);
                if (t < ahead) {
                    Check.equal(Boolean.TRUE, outcome.first, nonces.get(t) + ": " + outcome);
                } else {
                    Check.isTrue(outcome.failure instanceof IOException, nonces.get(t) + " in the failed batch: " + outcome);
                    Check.equal(0L, rowsFor(table, nonces.get(t)), "rows of " + nonces.get(t));
                }
            }
            execute("DROP TRIGGER poison ON \"" + table + "\"");
            for (int t = ahead; t < nonces.size(); ++t) Check.isTrue(store.firstUse(nonces.get(t), now() + LATER), nonces.get(t) + " is free");
            store.close();
        });

        check.test("the table and its index are created when absent; the guide's DDL is the store's", () -> {
            String table = newTable();
            Check.isTrue(!tableExists(table), "absent before the first call");
            JdbcNonceStore store = new JdbcNonceStore(db.dataSource(), table);
            store.prepare();
            Check.isTrue(tableExists(table), "created by prepare");
            Check.equal(1L, query("SELECT count(*) FROM pg_indexes WHERE tablename = '" + table
                    + "' AND indexdef LIKE '%(expires_at)'"), "index on expires_at");
            Check.isTrue(store.firstUse("n", now() + LATER), "first call");
            JdbcNonceStore other = new JdbcNonceStore(db.dataSource(), newTable());
            Check.isTrue(other.firstUse("n", now() + LATER), "the same nonce in another table is another nonce");
            closeAll(List.of(store, other));

            // Many servers starting at once all create the same table.
            for (int round = 0; round < 6; ++round) {
                String together = newTable();
                List<JdbcNonceStore> starting = new ArrayList<>();
                for (int t = 0; t < THREADS; ++t) starting.add(new JdbcNonceStore(db.dataSource(), together));
                List<Outcome> outcomes = concurrently(THREADS, t -> starting.get(t).firstUse("n" + t, now() + LATER), null);
                for (Outcome outcome : outcomes) Check.equal(Boolean.TRUE, outcome.first, "concurrent creation: " + outcome);
                closeAll(starting);
            }

            Check.isTrue(guide.contains(JdbcNonceStore.ddl(JdbcNonceStore.DEFAULT_TABLE)),
                    "the store guide shows exactly:\n" + JdbcNonceStore.ddl(JdbcNonceStore.DEFAULT_TABLE));
        });

        check.test("as a role that does not own the schema, prepare says what to run, and then passes", () -> {
            String role = "app_" + ++tables;
            String password = String.format("%032x", new BigInteger(128, new SecureRandom()));
            execute("CREATE ROLE " + role + " LOGIN PASSWORD '" + password + "'");
            PGSimpleDataSource asApp = db.dataSource();
            asApp.setUser(role);
            asApp.setPassword(password);
            // {what the administrator did, the message's telling words...}, then the message's
            // statements are run as the owner, or (when the last is null) the table is made
            // anew; PostgreSQL 15 lets only the owner of schema public create tables in it.
            String[][] cases = {
                {"", "may not create it in schema public", "CREATE TABLE IF NOT EXISTS public.\"{t}\"",
                    "GRANT SELECT, INSERT, DELETE ON public.\"{t}\" TO {role}"},
                {"{ddl}; GRANT SELECT ON \"{t}\" TO {role}", "lacks INSERT, DELETE",
                    "GRANT INSERT, DELETE ON public.\"{t}\" TO {role}"},
                {"CREATE TABLE \"{t}\" (nonce_sha256 BYTEA PRIMARY KEY, expires_at BIGINT NOT NULL);"
                        + " GRANT SELECT, INSERT, DELETE ON \"{t}\" TO {role}",
                    "no index on expires_at", "CREATE INDEX IF NOT EXISTS \"{t}_expires_at\" ON public.\"{t}\" (expires_at)"},
                {"CREATE TABLE \"{t}\" (nonce_sha256 TEXT PRIMARY KEY, expires_at BIGINT NOT NULL);"
                        + " CREATE INDEX ON \"{t}\" (expires_at); GRANT SELECT, INSERT, DELETE ON \"{t}\" TO {role}",
                    "not the store's table", null},
            };
            for (String[] c : cases) {
                String table = newTable();
                for (int i = 0; i < c.length; ++i) {
                    if (c[i] != null) c[i] = c[i].replace("{ddl}", JdbcNonceStore.ddl(table)).replace("{t}", table).replace("{role}", role);
                }
                for (String sql : c[0].split(";")) {
                    if (!sql.isBlank()) execute(sql);
                }
                JdbcNonceStore store = new JdbcNonceStore(asApp, table);
                IOException e = Check.throwsA(IOException.class, store::prepare, "prepare after: " + c[0]);
                for (int i = 1; i < c.length; ++i) {
                    if (c[i] != null) Check.isTrue(e.getMessage().contains(c[i]), "the message says " + c[i] + ":\n" + e.getMessage());
                }
                if (c[0].isEmpty()) {
                    String asInGuide = e.getMessage().replace(table, JdbcNonceStore.DEFAULT_TABLE).replace(role, "app");
                    Check.isTrue(guide.contains(asInGuide), "the store guide shows, for role app:\n" + asInGuide);
                }
                IOException call = Check.throwsA(IOException.class, () -> store.firstUse("n", now() + LATER),
                        "a call before it is mended");
                Check.equal(e.getMessage(), call.getMessage(), "the call's message");
                if (c[c.length - 1] == null) {
                    execute("DROP TABLE \"" + table + "\"");
                    execute(JdbcNonceStore.ddl(table));
                    execute("GRANT SELECT, INSERT, DELETE ON \"" + table + "\" TO " + role);
                } else {
                    // What the message says to run, run as the owner.
                    String statements = e.getMessage().substring(e.getMessage().indexOf("run:\n") + 5);
                    for (String sql : statements.split(";\n")) if (!sql.isBlank()) execute(sql);
                }
                store.prepare();
                Check.isTrue(store.firstUse("n", now() + LATER), "first use once mended");
                Check.isTrue(!store.firstUse("n", now() + LATER), "replay once mended");
                store.close();
            }
        });

        check.test("a table dropped under running servers is created again after one failed call", () -> {
            String table = newTable();
            JdbcNonceStore store = new JdbcNonceStore(db.dataSource(), table);
            Check.isTrue(store.firstUse("before", now() + LATER), "before the drop");
            execute("DROP TABLE \"" + table + "\"");
            Check.throwsA(IOException.class, () -> store.firstUse("during", now() + LATER), "the call that finds it gone");
            Check.isTrue(store.firstUse("during", now() + LATER), "the next call creates it and records");
            Check.isTrue(!store.firstUse("during", now() + LATER), "and refuses the replay");
            store.close();
        });

        check.test("expired rows are purged on the store's own thread, with no call; a backlog in batches", () -> {
            String table = newTable();
            JdbcNonceStore store = new JdbcNonceStore(db.pooledDataSource(4), table, QUICK_PURGE);
            store.prepare();
            for (int i = 0; i < 300; ++i) Check.isTrue(store.firstUse("live-" + i, now() + LATER), "live " + i);
            for (int i = 0; i < 300; ++i) Check.isTrue(store.firstUse("brief-" + i, now() + 100), "brief " + i);
            // What a fleet that was down leaves: more rows than four purge statements delete.
            execute("INSERT INTO \"" + table + "\" SELECT sha256(int8send(i)), 0 FROM generate_series(1, "
                    + (4 * JdbcNonceStore.PURGE_LIMIT + 1) + ") i");
            long deadline = System.currentTimeMillis() + 10_000;
            while (count(table, "") > 300 && System.currentTimeMillis() < deadline) Thread.sleep(50);
            Check.equal(300L, count(table, ""), "rows left, after the brief ones' expiry and grace");
            for (int i = 0; i < 300; ++i) Check.isTrue(!store.firstUse("live-" + i, now() + LATER), "live " + i + " kept");
            store.close();
        });

        check.test("purging reads the expiry index, never the whole table, even before it has statistics", () -> {
            String table = newTable();
            try (Connection setUp = admin(db).getConnection()) {
                execute(setUp, JdbcNonceStore.ddl(table));
                execute(setUp, "ALTER TABLE \"" + table + "\" SET (autovacuum_enabled = false)");
                execute(setUp, "INSERT INTO \"" + table + "\" SELECT sha256(int8send(i)), " + (now() + LATER)
                        + " + i FROM generate_series(1, 50000) i");
                execute(setUp, "INSERT INTO \"" + table + "\" SELECT sha256(int8send(-i)), 0 FROM generate_series(1, 100) i");
                // A session reports its statistics at most once a second, or as it ends: this one's
                // scans (building the indexes) must be counted before the purges start.
                execute(setUp, "SELECT pg_stat_force_next_flush()");
            }
            String scans = "SELECT seq_scan FROM pg_stat_user_tables WHERE relname = '" + table + "'";
            long before = query(scans); // building the indexes scanned the table
            JdbcNonceStore store = new JdbcNonceStore(db.dataSource(), table, QUICK_PURGE);
            store.prepare();
            // Watched through the statistics, which each purge's session reports as it ends,
            // so that the test itself reads nothing of the table.
            String deleted = "SELECT n_tup_del FROM pg_stat_user_tables WHERE relname = '" + table + "'";
            long deadline = System.currentTimeMillis() + 5_000;
            while (query(deleted) < 100 && System.currentTimeMillis() < deadline) Thread.sleep(20);
            Check.equal(100L, query(deleted), "expired rows purged");
            store.close();
            Thread.sleep(300); // the last purge's session has ended, and reported its scans
            Check.equal(before, query(scans), "scans of the whole table");
            Check.equal(50_000L, count(table, ""), "rows left");
        });

        check.test("a lock wait and a statement are bounded by the store, and the call records nothing", () -> {
            // {timing, the SQL state that ends the call}: the lock timeout, or the statement
            // timeout when the lock timeout is longer.
            Object[][] cases = {
                {JdbcNonceStore.Timing.of(1_000), "55P03"},
                {JdbcNonceStore.Timing.of(500).lockWaits(5_000), "57014"},
            };
            for (Object[] c : cases) {
                JdbcNonceStore.Timing timing = (JdbcNonceStore.Timing) c[0];
                String table = newTable();
                JdbcNonceStore store = new JdbcNonceStore(db.dataSource(), table, timing);
                Check.isTrue(store.firstUse("warm", now() + LATER), "first call");
                try (Connection holder = db.dataSource().getConnection()) {
                    holder.setAutoCommit(false);
                    try (Statement lock = holder.createStatement()) {
                        lock.execute("LOCK TABLE \"" + table + "\" IN ACCESS EXCLUSIVE MODE");
                    }
                    long started = System.nanoTime();
                    IOException e = Check.throwsA(IOException.class,
                            () -> store.firstUse("blocked", now() + LATER), "a call behind the lock");
                    long millis = (System.nanoTime() - started) / 1_000_000;
                    Check.isTrue(millis < timing.answerWithinMillis + 500, "failed in " + millis + " ms");
                    Check.equal(c[1], ((SQLException) e.getCause()).getSQLState(), "what ended it");
                    holder.rollback();
                }
                Check.isTrue(store.firstUse("blocked", now() + LATER), "the nonce of the failed call is still free");
                store.close();
            }
        });

        check.test("a session that stops answering mid-call fails within the store's own bound", () -> {
            String table = newTable();
            JdbcNonceStore warm = new JdbcNonceStore(db.dataSource(), table);
            Check.isTrue(warm.firstUse("warm", now() + LATER), "first call");
            PGSimpleDataSource unbounded = db.dataSource();
            unbounded.setSocketTimeout(0);
            Connection connection = unbounded.getConnection();
            int pid = (int) query(connection, "SELECT pg_backend_pid()");
            JdbcNonceStore store = new JdbcNonceStore(new OneConnection(connection), table, Duration.ofSeconds(1));
            db.freezeSession(pid, true);
            try {
                Outcome outcome = concurrently(1, t -> store.firstUse("frozen", now() + LATER), null).get(0);
                Check.isTrue(outcome.failure instanceof IOException, "fails with IOException: " + outcome);
                Check.isTrue(outcome.millis < 1_250 + 500, "within the bound: " + outcome);
                // The writer's own network timeout, the query timeout plus a second, ends the connection.
                long deadline = System.currentTimeMillis() + 5_000;
                while (!connection.isClosed() && System.currentTimeMillis() < deadline) Thread.sleep(20);
            } finally {
                db.freezeSession(pid, false);
            }
            Check.isTrue(connection.isClosed(), "the driver gave up the connection");
            Check.isTrue(warm.firstUse("frozen", now() + LATER), "the nonce of the failed call is still free");
            closeAll(List.of(warm, store));
        });

        check.test("each fault of the database: every answer within the bound, at once when failing fast;"
                + " then served again, and what was recorded before stays refused", () -> {
            List<Connection> held = new ArrayList<>();
            DataSource[] pool = new DataSource[1];
            // {name, the fault, its repair}
            Object[][] faults = {
                {"stopped", (Step) () -> db.stop(PostgresServer.Stop.FAST), (Step) db::restart},
                {"crashed", (Step) () -> db.stop(PostgresServer.Stop.IMMEDIATE), (Step) db::restart},
                {"hung, every process", (Step) () -> db.freezeAll(true), (Step) () -> db.freezeAll(false)},
                {"its pool exhausted", (Step) () -> {
                    for (int i = 0; i < 8; ++i) held.add(pool[0].getConnection());
                }, (Step) () -> {
                    for (Connection c : held) c.close();
                    held.clear();
                }},
            };
            for (Object[] fault : faults) {
                String name = (String) fault[0];
                String table = newTable();
                pool[0] = db.pooledDataSource(8);
                JdbcNonceStore store = new JdbcNonceStore(pool[0], table);
                store.prepare();
                for (int i = 0; i < 10; ++i) Check.isTrue(store.firstUse("kept-" + i, now() + LATER), name + ": before");
                ((Step) fault[1]).run();
                FaultRun away;
                try {
                    away = underFault(store, name);
                } finally {
                    ((Step) fault[2]).run();
                }
                long back = awaitServed(store, name);
                System.out.printf("  %s: slowest answer %d ms; failing fast after %d ms, then 9 in 10 within %d ms,"
                        + " slowest %d ms; served %d ms after the repair%n", name, away.slowest, away.fastAfter,
                        away.fastNinth, away.slowestFast, back);
                for (int i = 0; i < 10; ++i) Check.isTrue(!store.firstUse("kept-" + i, now() + LATER), name + ": kept-" + i);
                store.close();
            }
        });

        check.test("a row held by another transaction: a row being deleted delays no batch, and the honest nonces"
                + " batched with an uncommitted insert pass within the lock timeout; only its copies fail", () -> {
            String table = newTable();
            JdbcNonceStore store = new JdbcNonceStore(db.pooledDataSource(8), table);
            long lockMillis = JdbcNonceStore.Timing.of(JdbcNonceStore.DEFAULT_QUERY_TIMEOUT.toMillis()).lockMillis;
            Check.isTrue(store.firstUse("locked", now() + LATER), "first use");
            Check.isTrue(store.firstUse("shared", now() + LATER), "first use");
            try (Connection holder = db.dataSource().getConnection()) {
                holder.setAutoCommit(false);
                // {what the other transaction does and leaves uncommitted, the nonce it holds, what
                // its copies answer: a replay, or the IOException of an unknown outcome}
                Object[][] holds = {
                    {"SELECT * FROM \"" + table + "\" WHERE nonce_sha256 = sha256('shared') FOR UPDATE", "shared", false},
                    {"DELETE FROM \"" + table + "\" WHERE nonce_sha256 = sha256('locked')", "locked", false},
                    {"INSERT INTO \"" + table + "\" VALUES (sha256('pending'), " + (now() + LATER) + ")", "pending", null},
                };
                for (Object[] hold : holds) {
                    execute(holder, (String) hold[0]);
                    String held = (String) hold[1];
                    List<Outcome> outcomes = concurrently(THREADS, t -> t % 4 == 0
                            ? store.firstUse(held, now() + LATER)
                            : store.firstUse(held + "-honest-" + t, now() + LATER), null);
                    // A replay of a row it can see waits on nothing; a batch that meets an
                    // uncommitted insert waits out its lock timeout once.
                    long bound = (hold[2] == null ? lockMillis : 0) + FAST_BOUND_MILLIS + 100;
                    for (int t = 0; t < THREADS; ++t) {
                        Outcome outcome = outcomes.get(t);
                        Check.isTrue(outcome.millis < bound, held + ": within " + bound + " ms: " + outcome);
                        if (t % 4 != 0) {
                            Check.equal(Boolean.TRUE, outcome.first, held + ": an honest call beside it: " + outcome);
                        } else if (hold[2] == null) {
                            Check.isTrue(outcome.failure instanceof IOException, held + ": a copy: " + outcome);
                        } else {
                            Check.equal(hold[2], outcome.first, held + ": a copy: " + outcome);
                        }
                    }
                }
                holder.rollback();
            }
            Check.isTrue(!store.firstUse("locked", now() + LATER), "replay once the delete is rolled back");
            Check.isTrue(store.firstUse("pending", now() + LATER), "first use once the insert is rolled back");
            store.close();
        });

        check.test("a database that cannot be reached at start: prepare passes, calls fail at once, and the first"
                + " call that reaches it prepares the table", () -> {
            db2.stop(PostgresServer.Stop.FAST);
            String table = newTable();
            JdbcNonceStore store = new JdbcNonceStore(db2.pooledDataSource(4), table);
            try {
                store.prepare();
                Check.isTrue(store.failingFast(), "failing fast from the start");
                long started = System.nanoTime();
                Check.throwsA(IOException.class, () -> store.firstUse("n", now() + LATER), "a call while it is away");
                Check.isTrue(System.nanoTime() - started < FAST_BOUND_MILLIS * 1_000_000, "at once");
            } finally {
                db2.restart();
            }
            awaitServed(store, "started late");
            Check.isTrue(tableExists(db2, table), "the table was made");
            store.close();
        });

        check.test("a closed store fails its waiting calls and every later one, and its threads end", () -> {
            String table = newTable();
            JdbcNonceStore store = new JdbcNonceStore(db.pooledDataSource(8), table,
                    JdbcNonceStore.Timing.of(5_000).lockWaits(4_000));
            Check.isTrue(store.firstUse("warm", now() + LATER), "first call");
            List<Outcome> outcomes = behindLock(table, 12, t -> store.firstUse("n" + t, now() + LATER), store::close);
            int closedOut = 0;
            for (Outcome outcome : outcomes) {
                if (outcome.failure != null && outcome.failure.getMessage().contains("closed")) ++closedOut;
                else Check.equal(Boolean.TRUE, outcome.first, "a call in a writer: " + outcome);
            }
            Check.equal(12 - (JdbcNonceStore.DEFAULT_CONNECTIONS - 1), closedOut, "calls waiting in the queue that the close failed");
            Check.throwsA(IOException.class, () -> store.firstUse("after", now() + LATER), "a call after the close");
            long deadline = System.currentTimeMillis() + 5_000;
            while (threadsOf(table) > 0 && System.currentTimeMillis() < deadline) Thread.sleep(20);
            Check.equal(0, threadsOf(table), "the store's threads left");
        });

        check.test("two shards on two servers: each nonce is kept by the shard its keyed hash chooses", () -> {
            String table = newTable();
            byte[] key = new byte[32];
            new SecureRandom().nextBytes(key);
            List<JdbcNonceStore> shardsA = List.of(new JdbcNonceStore(db.pooledDataSource(4), table),
                    new JdbcNonceStore(db2.pooledDataSource(4), table));
            List<JdbcNonceStore> shardsB = List.of(new JdbcNonceStore(db.pooledDataSource(4), table),
                    new JdbcNonceStore(db2.pooledDataSource(4), table));
            ShardedNonceStore a = new ShardedNonceStore(shardsA, key);
            ShardedNonceStore b = new ShardedNonceStore(shardsB, key);
            a.prepare();
            b.prepare();
            int[] perShard = new int[2];
            int differently = 0;
            byte[] otherKey = key.clone();
            otherKey[0] ^= 1;
            ShardedNonceStore otherHash = new ShardedNonceStore(List.of(new InMemoryNonceStore(), new InMemoryNonceStore()),
                    otherKey);
            for (int i = 0; i < 200; ++i) {
                String nonce = "sharded-" + i;
                Check.isTrue(a.firstUse(nonce, now() + LATER), "first use of " + nonce);
                Check.isTrue(!b.firstUse(nonce, now() + LATER), "replay on the other server of " + nonce);
                Check.isTrue(!a.firstUse(nonce, now() + LATER), "replay on the same server of " + nonce);
                int shard = a.shardOf(nonce);
                Check.equal(shard, b.shardOf(nonce), "both servers choose one shard");
                Check.equal(1L, rowsFor(shard == 0 ? db : db2, table, nonce), nonce + " in its shard");
                Check.equal(0L, rowsFor(shard == 0 ? db2 : db, table, nonce), nonce + " in the other");
                ++perShard[shard];
                if (otherHash.shardOf(nonce) != shard) ++differently;
            }
            Check.isTrue(perShard[0] > 60 && perShard[1] > 60, "spread: " + Arrays.toString(perShard));
            Check.isTrue(differently > 60, "another key places " + differently + " of 200 elsewhere");

            // One shard stopped: only its nonces fail, the other's pass.
            db2.stop(PostgresServer.Stop.FAST);
            try {
                List<Outcome> outcomes = concurrently(THREADS, t -> a.firstUse("one-down-" + t, now() + LATER), null);
                for (int t = 0; t < THREADS; ++t) {
                    Outcome outcome = outcomes.get(t);
                    if (a.shardOf("one-down-" + t) == 0) {
                        Check.equal(Boolean.TRUE, outcome.first, "a nonce of the shard that is up: " + outcome);
                    } else {
                        Check.isTrue(outcome.failure instanceof IOException, "a nonce of the shard that is down: " + outcome);
                    }
                }
            } finally {
                db2.restart();
            }
            awaitServed(shardsA.get(1), "the shard restarted");
            closeAll(shardsA);
            closeAll(shardsB);
        });

        check.test("a growing sharded store never lets a moved nonce be first twice", () -> {
            byte[] key = new byte[32];
            new SecureRandom().nextBytes(key);
            List<NonceStore> shards = List.of(new InMemoryNonceStore(), new InMemoryNonceStore(), new InMemoryNonceStore());
            ShardedNonceStore before = new ShardedNonceStore(shards.subList(0, 2), key);
            ShardedNonceStore growing = ShardedNonceStore.growing(shards, 2, key);
            ShardedNonceStore after = new ShardedNonceStore(shards, key);
            int moved = 0;
            for (int i = 0; i < 600; ++i) {
                String nonce = "grow-" + i;
                // Servers on the old layout and on the growing one, in either order; then the new
                // layout, after the wait, against the growing one.
                ShardedNonceStore first = i % 3 == 0 ? before : growing;
                ShardedNonceStore second = i % 3 == 0 ? growing : i % 3 == 1 ? before : after;
                Check.isTrue(first.firstUse(nonce, now() + LATER), "first use of " + nonce);
                Check.isTrue(!second.firstUse(nonce, now() + LATER), "replay of " + nonce);
                if (growing.shardOf(nonce) == 2) {
                    ++moved;
                    Check.equal(2, after.shardOf(nonce), "a moved nonce's shard in the new layout");
                } else {
                    Check.equal(before.shardOf(nonce), growing.shardOf(nonce), "a nonce that stays");
                }
            }
            Check.isTrue(moved > 120 && moved < 280, moved + " of 600 nonces moved to the third shard");
        });

        check.test("bad arguments are refused before any database work", () -> {
            DataSource source = db.dataSource();
            String[] refused = {
                "", "Nonces", "nonces-2", "nonce table", "1nonces", "public.nonces", "\"nonces\"",
                "nonces;drop", "t\u00e9", "t\u0000", "x".repeat(JdbcNonceStore.MAX_TABLE_NAME_LENGTH + 1),
            };
            for (String name : refused) {
                IllegalArgumentException e = Check.throwsA(IllegalArgumentException.class,
                        () -> new JdbcNonceStore(source, name), "table name " + name);
                Check.isTrue(name.isEmpty() || !e.getMessage().contains(name), "the message quotes the name " + name);
                Check.throwsA(IllegalArgumentException.class, () -> JdbcNonceStore.ddl(name), "DDL for " + name);
            }
            for (String name : new String[] {"a", "_", "nonces_2", "select", "x".repeat(JdbcNonceStore.MAX_TABLE_NAME_LENGTH)}) {
                Check.equal(name, new JdbcNonceStore(source, name).tableName(), "accepted name");
            }
            for (Duration timeout : new Duration[] {Duration.ZERO, Duration.ofMillis(-1),
                    JdbcNonceStore.MAX_QUERY_TIMEOUT.plusSeconds(1)}) {
                Check.throwsA(IllegalArgumentException.class,
                        () -> new JdbcNonceStore(source, "t", timeout), "query timeout " + timeout);
            }
            Check.equal(Duration.ofMillis(2_000 + 31_000), new JdbcNonceStore(source).purgeGrace(), "the default grace");
            Check.throwsA(IllegalArgumentException.class, () -> JdbcNonceStore.Timing.of(2_000).purging(3_000, 100),
                    "a grace no longer than the longest trusted answer");
            Check.throwsA(NullPointerException.class, () -> new JdbcNonceStore(null), "no data source");
            Check.throwsA(NullPointerException.class, () -> new JdbcNonceStore(source, null), "no table name");
            Check.throwsA(NullPointerException.class,
                    () -> new JdbcNonceStore(source, "t", (Duration) null), "no query timeout");
            Check.throwsA(NullPointerException.class,
                    () -> new JdbcNonceStore(source).firstUse(null, now()), "no nonce");
            Check.isTrue(!tableExists(db, "a") && !tableExists(db, JdbcNonceStore.DEFAULT_TABLE), "no table was made");

            byte[] key = new byte[ShardedNonceStore.MIN_HASH_KEY_BYTES];
            NonceStore one = new InMemoryNonceStore();
            Object[][] shardings = {
                {List.of(), key, IllegalArgumentException.class},
                {List.of(one, one), key, IllegalArgumentException.class},
                {Arrays.asList(one, null), key, NullPointerException.class},
                {List.of(one), new byte[ShardedNonceStore.MIN_HASH_KEY_BYTES - 1], IllegalArgumentException.class},
                {List.of(one), new byte[ShardedNonceStore.MAX_HASH_KEY_BYTES + 1], IllegalArgumentException.class},
                {List.of(one), null, NullPointerException.class},
                {null, key, NullPointerException.class},
            };
            for (Object[] s : shardings) {
                @SuppressWarnings("unchecked")
                List<NonceStore> shards = (List<NonceStore>) s[0];
                @SuppressWarnings("unchecked")
                Class<? extends Throwable> thrown = (Class<? extends Throwable>) s[2];
                Check.throwsA(thrown, () -> new ShardedNonceStore(shards, (byte[]) s[1]), "shards " + shards);
            }
            List<NonceStore> two = List.of(one, new InMemoryNonceStore());
            for (int previous : new int[] {0, 2, 3}) {
                Check.throwsA(IllegalArgumentException.class, () -> ShardedNonceStore.growing(two, previous, key),
                        "growing from " + previous);
            }
            // The store keeps its own copy of the key: changing the caller's array changes nothing.
            byte[] given = new byte[32];
            ShardedNonceStore sharded = new ShardedNonceStore(two, given);
            int[] shardOf = new int[64];
            for (int i = 0; i < shardOf.length; ++i) shardOf[i] = sharded.shardOf("k" + i);
            Arrays.fill(given, (byte) 7);
            for (int i = 0; i < shardOf.length; ++i) Check.equal(shardOf[i], sharded.shardOf("k" + i), "after the key array changed");
        });

        check.test("a sharded store prepares every shard, and names the one that cannot serve", () -> {
            int[] prepared = new int[3];
            List<NonceStore> shards = new ArrayList<>();
            for (int i = 0; i < 3; ++i) {
                int shard = i;
                shards.add(new NonceStore() {
                    @Override
                    public boolean firstUse(String nonce, long expiresAtMillis) {
                        return true;
                    }

                    @Override
                    public void prepare() throws IOException {
                        ++prepared[shard];
                        if (shard == 1) throw new IOException("run this GRANT");
                    }
                });
            }
            IOException e = Check.throwsA(IOException.class, new ShardedNonceStore(shards, new byte[16])::prepare, "prepare");
            Check.isTrue(e.getMessage().startsWith("shard 1 ") && e.getMessage().endsWith(": run this GRANT"), e.getMessage());
            Check.equal("[1, 1, 1]", Arrays.toString(prepared), "shards prepared");
        });
    }

    // ---- Faults ------------------------------------------------------------------------------

    /** A step of a test that may throw. */
    private interface Step {
        void run() throws Exception;
    }

    /** What calls answered while the database was away. */
    private static final class FaultRun {
        long slowest;
        long fastAfter = -1;
        long fastNinth;
        long slowestFast;
    }

    /**
     * Calls on 8 threads until the store has failed fast for half a second (at most 5 s): every
     * call fails with IOException within the answer bound, and those that start once the store
     * fails fast within the fast bound.
     */
    private static FaultRun underFault(JdbcNonceStore store, String name) throws Exception {
        long faulted = System.nanoTime();
        AtomicLong fastSince = new AtomicLong(-1);
        FaultRun run = new FaultRun();
        List<List<long[]>> calls = new ArrayList<>();
        for (int t = 0; t < 8; ++t) calls.add(new ArrayList<>());
        List<Outcome> outcomes = concurrently(8, t -> {
            for (int i = 0; ; ++i) {
                long since = fastSince.get();
                if (since < 0 && store.failingFast()) fastSince.compareAndSet(-1, since = System.nanoTime());
                if (since > 0 && System.nanoTime() - since > 500_000_000L) return true;
                if (System.nanoTime() - faulted > 5_000_000_000L) return true;
                long started = System.nanoTime();
                boolean fast = since > 0;
                try {
                    store.firstUse(name + "-away-" + t + "-" + i, now() + LATER);
                    throw new AssertionError(name + ": a call was answered while the database was away");
                } catch (IOException expected) {
                    calls.get(t).add(new long[] {(System.nanoTime() - started) / 1_000_000, fast ? 1 : 0});
                }
            }
        }, null);
        for (Outcome outcome : outcomes) Check.isTrue(outcome.failure == null, name + ": " + outcome);
        Check.isTrue(fastSince.get() > 0, name + ": the store never failed fast");
        run.fastAfter = (fastSince.get() - faulted) / 1_000_000;
        List<Long> fast = new ArrayList<>();
        for (List<long[]> thread : calls) {
            for (long[] call : thread) {
                Check.isTrue(call[0] < ANSWER_BOUND_MILLIS, name + ": an answer took " + call[0] + " ms");
                run.slowest = Math.max(run.slowest, call[0]);
                if (call[1] == 1) {
                    fast.add(call[0]);
                    Check.isTrue(call[0] < FAST_OUTLIER_BOUND_MILLIS, name + ": failing fast, an answer took " + call[0] + " ms");
                }
            }
        }
        Check.isTrue(!fast.isEmpty(), name + ": no call while failing fast");
        java.util.Collections.sort(fast);
        run.fastNinth = fast.get(fast.size() * 9 / 10);
        run.slowestFast = fast.get(fast.size() - 1);
        Check.isTrue(run.fastNinth < FAST_BOUND_MILLIS, name + ": failing fast, one answer in ten took " + run.fastNinth
                + " ms or more");
        return run;
    }

    /** Waits until a new nonce passes, within 5 s; returns how long it took. */
    private static long awaitServed(NonceStore store, String name) throws Exception {
        long started = System.nanoTime();
        for (int i = 0; ; ++i) {
            try {
                if (store.firstUse(name + "-back-" + i, now() + LATER)) return (System.nanoTime() - started) / 1_000_000;
                throw new AssertionError(name + ": a new nonce was refused");
            } catch (IOException e) {
                if (System.nanoTime() - started > 5_000_000_000L) throw new AssertionError(name + ": not served again", e);
                Thread.sleep(10);
            }
        }
    }

    // ---- Races -------------------------------------------------------------------------------

    /**
     * A server's store that purges quickly on {@code table}: of {@link #db}, or two shards of it
     * on {@link #db} and {@link #db2}; the stores it opens go into {@code opened}.
     */
    private static NonceStore fleetServer(String table, boolean sharded, byte[] hashKey, List<AutoCloseable> opened) {
        JdbcNonceStore first = new JdbcNonceStore(db.pooledDataSource(4), table, QUICK_PURGE);
        opened.add(first);
        if (!sharded) return first;
        JdbcNonceStore second = new JdbcNonceStore(db2.pooledDataSource(4), table, QUICK_PURGE);
        opened.add(second);
        return new ShardedNonceStore(List.of(first, second), hashKey);
    }

    /**
     * Serves first requests signed now, by which {@code store} declares its retention: 16, so
     * that each shard of a sharded store gets some (the hash key is fixed).
     */
    private static void startServing(NonceStore store, long retentionMillis, String prefix) throws Exception {
        for (int i = 0; i < 16; ++i) {
            long now = dbNow();
            Check.isTrue(store.firstUse(prefix + i, now, now + retentionMillis), "the first request " + prefix + i);
        }
    }

    /** Two servers: a store each, on a data source each (named for the server), on one table. */
    private static List<JdbcNonceStore> twoServers(String table) throws IOException {
        List<JdbcNonceStore> servers = new ArrayList<>();
        for (String name : new String[] {"server-a", "server-b"}) {
            PGSimpleDataSource source = db.dataSource();
            source.setApplicationName(name);
            JdbcNonceStore server = new JdbcNonceStore(source, table, JdbcNonceStore.Timing.of(10_000).lockWaits(8_000));
            server.prepare();
            servers.add(server);
        }
        return servers;
    }

    /**
     * 16 calls on the two servers, held behind a lock on the table until inserts of both wait on
     * it, then let go together.
     */
    private static List<Outcome> raceBehindLock(String table, List<JdbcNonceStore> servers, String nonce,
            long expiresAtMillis) throws Exception {
        try (Connection holder = db.dataSource().getConnection(); Connection watcher = db.dataSource().getConnection()) {
            holder.setAutoCommit(false);
            execute(holder, "LOCK TABLE \"" + table + "\" IN EXCLUSIVE MODE");
            return concurrently(THREADS, t -> servers.get(t % 2).firstUse(nonce, expiresAtMillis), () -> {
                for (String server : new String[] {"server-a", "server-b"}) {
                    awaitWaiting(watcher, table, "application_name = '" + server + "'", 1);
                }
                holder.commit();
            });
        }
    }

    /**
     * Runs {@code calls} calls on threads of their own while a lock on the table holds those that
     * the store's writers took: the calls start one by one until that many inserts
     * wait on the lock, then the rest together, and the lock is let go once they are all queued.
     */
    private static List<Outcome> behindLock(String table, int calls, Call call) throws Exception {
        return behindLock(table, calls, call, () -> {});
    }

    /** As {@link #behindLock(String, int, Call)}, running {@code beforeRelease} just before the lock goes. */
    private static List<Outcome> behindLock(String table, int calls, Call call, Step beforeRelease) throws Exception {
        int writers = JdbcNonceStore.DEFAULT_CONNECTIONS - 1;
        try (Connection holder = db.dataSource().getConnection(); Connection watcher = db.dataSource().getConnection()) {
            holder.setAutoCommit(false);
            execute(holder, "LOCK TABLE \"" + table + "\" IN EXCLUSIVE MODE");
            List<Outcome> ahead = new ArrayList<>();
            List<Thread> aheadThreads = new ArrayList<>();
            for (int t = 0; t < writers; ++t) {
                Outcome outcome = new Outcome();
                ahead.add(outcome);
                int thread = t;
                Thread worker = new Thread(() -> outcome.run(call, thread));
                worker.start();
                aheadThreads.add(worker);
                awaitWaiting(watcher, table, "true", t + 1);
            }
            List<Outcome> rest = concurrently(calls - writers, t -> call.run(writers + t), () -> {
                // The rest are in the queue, or in writers that wait on the lock too.
                Thread.sleep(300);
                beforeRelease.run();
                holder.commit();
            });
            for (Thread worker : aheadThreads) worker.join(30_000);
            List<Outcome> all = new ArrayList<>(ahead);
            all.addAll(rest);
            return all;
        }
    }

    /** Waits until at least {@code n} of the store's inserts into the table that {@code where} selects wait on a lock. */
    private static void awaitWaiting(Connection watcher, String table, String where, long n) throws Exception {
        long deadline = System.currentTimeMillis() + 8_000;
        long waiting;
        do {
            waiting = query(watcher, "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'"
                    + " AND query LIKE 'INSERT INTO \"" + table + "\"%' AND " + where);
            if (waiting < n) Thread.sleep(5);
        } while (waiting < n && System.currentTimeMillis() < deadline);
        Check.isTrue(waiting >= n, waiting + " inserts waiting on the lock, not " + n);
    }

    private static int firsts(List<Outcome> outcomes) {
        int firsts = 0;
        for (Outcome outcome : outcomes) {
            if (outcome.failure != null) throw new AssertionError("a racing call failed: " + outcome, outcome.failure);
            if (outcome.first) ++firsts;
        }
        return firsts;
    }

    /** A call made on one of several threads. */
    private interface Call {
        boolean run(int thread) throws Exception;
    }

    /** What one call gave: its answer or its failure, and how long it took. */
    private static final class Outcome {
        Boolean first;
        Throwable failure;
        long millis;

        void run(Call call, int thread) {
            long started = System.nanoTime();
            try {
                first = call.run(thread);
            } catch (Throwable e) {
                failure = e;
            }
            millis = (System.nanoTime() - started) / 1_000_000;
        }

        @Override
        public String toString() {
            return (failure != null ? failure.toString() : String.valueOf(first)) + " after " + millis + " ms";
        }
    }

    /**
     * Runs {@code call} on {@code threads} threads released together, runs {@code meanwhile}
     * (when given) while they run, and waits for all of them: a thread still running 30 s later
     * fails the case.
     */
    /**
     * Checks one round of {@link #THREADS} calls whose first 8 were copies of one nonce and the
     * rest fresh nonces: none failed, exactly one copy was first, and every fresh nonce was.
     */
    private static void checkOneCopyFirst(int round, List<Outcome> outcomes) {
        int copiesFirst = 0;
        for (int t = 0; t < THREADS; ++t) {
            Outcome outcome = outcomes.get(t);
            Check.isTrue(outcome.failure == null, "round " + round + ", call " + t + ": " + outcome);
            if (t < 8) {
                if (outcome.first) ++copiesFirst;
            } else {
                Check.equal(Boolean.TRUE, outcome.first, "round " + round + ", a fresh nonce: " + outcome);
            }
        }
        Check.equal(1, copiesFirst, "copies first in round " + round);
    }

    private static List<Outcome> concurrently(int threads, Call call, Step meanwhile) throws Exception {
        CountDownLatch start = new CountDownLatch(1);
        List<Outcome> outcomes = new ArrayList<>();
        List<Thread> running = new ArrayList<>();
        for (int t = 0; t < threads; ++t) {
            Outcome outcome = new Outcome();
            outcomes.add(outcome);
            int thread = t;
            Thread worker = new Thread(() -> {
                try {
                    start.await();
                    outcome.run(call, thread);
                } catch (InterruptedException e) {
                    outcome.failure = e;
                }
            }, "caller-" + t);
            worker.start();
            running.add(worker);
        }
        start.countDown();
        try {
            if (meanwhile != null) meanwhile.run();
        } finally {
            long deadline = System.currentTimeMillis() + 30_000;
            for (Thread worker : running) worker.join(Math.max(1, deadline - System.currentTimeMillis()));
        }
        for (Thread worker : running) {
            if (worker.isAlive()) throw new AssertionError(worker.getName() + " still runs after 30 s");
        }
        return outcomes;
    }

    private static void closeAll(List<? extends AutoCloseable> stores) throws Exception {
        for (AutoCloseable store : stores) store.close();
    }

    /** The store's threads (its batches' and its upkeep's) that are alive. */
    private static int threadsOf(String table) {
        int alive = 0;
        for (Thread thread : Thread.getAllStackTraces().keySet()) {
            if (thread.getName().startsWith("ruxo-nonces-" + table + "-")) ++alive;
        }
        return alive;
    }

    // ---- The database, seen directly ---------------------------------------------------------

    private static String newTable() {
        return "nonces_" + ++tables;
    }

    private static long now() {
        return System.currentTimeMillis();
    }

    private static long dbNow() throws SQLException {
        return query("SELECT (extract(epoch FROM clock_timestamp()) * 1000)::int8");
    }

    private static boolean tableExists(String table) throws SQLException {
        return tableExists(db, table);
    }

    /** The test's own connections to each server, pooled so that its many checks do not each log in. */
    private static final Map<PostgresServer, DataSource> ADMIN = new IdentityHashMap<>();

    private static synchronized DataSource admin(PostgresServer server) {
        return ADMIN.computeIfAbsent(server, s -> s.pooledDataSource(4));
    }

    private static boolean tableExists(PostgresServer server, String table) throws SQLException {
        try (Connection connection = admin(server).getConnection()) {
            return query(connection, "SELECT count(*) FROM pg_tables WHERE tablename = '" + table + "'") == 1;
        }
    }

    private static long count(String table, String where) throws SQLException {
        return query("SELECT count(*) FROM \"" + table + "\" " + where);
    }

    private static long rowsFor(String table, String nonce) throws SQLException {
        return rowsFor(db, table, nonce);
    }

    /** Rows keyed by the SHA-256 of the nonce's UTF-8 bytes, as PostgreSQL computes it. */
    private static long rowsFor(PostgresServer server, String table, String nonce) throws SQLException {
        try (Connection connection = admin(server).getConnection();
                PreparedStatement select = connection.prepareStatement(
                        "SELECT count(*) FROM \"" + table + "\" WHERE nonce_sha256 = sha256(?)")) {
            select.setBytes(1, nonce.getBytes(StandardCharsets.UTF_8));
            try (ResultSet result = select.executeQuery()) {
                result.next();
                return result.getLong(1);
            }
        }
    }

    /** The keys of nonces PREFIX0 to PREFIX(n-1), as a list of SQL literals. */
    private static String hexKeys(String prefix, int n) throws Exception {
        List<String> keys = new ArrayList<>();
        for (int i = 0; i < n; ++i) {
            byte[] key = MessageDigest.getInstance("SHA-256").digest((prefix + i).getBytes(StandardCharsets.UTF_8));
            keys.add("'\\x" + String.format("%064x", new BigInteger(1, key)) + "'::bytea");
        }
        return String.join(", ", keys);
    }

    private static long query(String sql) throws SQLException {
        try (Connection connection = admin(db).getConnection()) {
            return query(connection, sql);
        }
    }

    private static long query(Connection connection, String sql) throws SQLException {
        try (Statement statement = connection.createStatement(); ResultSet result = statement.executeQuery(sql)) {
            result.next();
            return result.getLong(1);
        }
    }

    private static void execute(String sql) throws SQLException {
        try (Connection connection = admin(db).getConnection()) {
            execute(connection, sql);
        }
    }

    private static void execute(Connection connection, String sql) throws SQLException {
        try (Statement statement = connection.createStatement()) {
            statement.execute(sql);
        }
    }

    // ---- Data sources ------------------------------------------------------------------------

    /** A connection per call, as a pool configured with auto-commit off hands them out. */
    private static final class ManualCommit extends DataSourceShell {
        private final PGSimpleDataSource source;

        ManualCommit(PostgresServer server) {
            this.source = server.dataSource();
        }

        @Override
        public Connection getConnection() throws SQLException {
            Connection connection = source.getConnection();
            connection.setAutoCommit(false);
            return connection;
        }
    }

    /** A pool whose connections come up to {@code maxDelayMillis} late, at random. */
    private static final class LatePool extends DataSourceShell {
        private final DataSource pool;
        private final int maxDelayMillis;

        LatePool(DataSource pool, int maxDelayMillis) {
            this.pool = pool;
            this.maxDelayMillis = maxDelayMillis;
        }

        @Override
        public Connection getConnection() throws SQLException {
            try {
                Thread.sleep(ThreadLocalRandom.current().nextInt(maxDelayMillis + 1));
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
                throw new SQLException("interrupted", e);
            }
            return pool.getConnection();
        }
    }

    /** Hands out one given connection, once. */
    private static final class OneConnection extends DataSourceShell {
        private Connection connection;

        OneConnection(Connection connection) {
            this.connection = connection;
        }

        @Override
        public synchronized Connection getConnection() throws SQLException {
            if (connection == null) throw new SQLException("the one connection was handed out");
            Connection given = connection;
            connection = null;
            return given;
        }
    }

    /** The parts of DataSource a test's source does not need. */
    private abstract static class DataSourceShell implements DataSource {
        @Override
        public Connection getConnection(String user, String password) throws SQLException {
            throw new SQLException("not supported");
        }

        @Override
        public PrintWriter getLogWriter() {
            return null;
        }

        @Override
        public void setLogWriter(PrintWriter out) {}

        @Override
        public void setLoginTimeout(int seconds) {}

        @Override
        public int getLoginTimeout() {
            return 0;
        }

        @Override
        public Logger getParentLogger() {
            return Logger.getLogger("com.ruxo.sales.server.servlet");
        }

        @Override
        public <T> T unwrap(Class<T> type) throws SQLException {
            throw new SQLException("not a wrapper");
        }

        @Override
        public boolean isWrapperFor(Class<?> type) {
            return false;
        }
    }
}
