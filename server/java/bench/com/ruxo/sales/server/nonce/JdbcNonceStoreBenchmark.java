package com.ruxo.sales.server.nonce;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.sql.Connection;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.sql.Statement;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicLongArray;
import javax.sql.DataSource;

/**
 * First-use checks per second of the shared stores against PostgreSQL servers that the program
 * starts (fsync on, as deployed), side by side in alternating rounds, the order rotating each
 * round, each variant on a HikariCP pool of 16 connections of its own:
 *
 * <ul>
 *   <li>{@link JdbcNonceStore} (group commit), pooled, and on a data source that opens a
 *       connection per batch;
 *   <li>today's store ({@link TodaysNonceStore}: one statement and one commit per call);
 *   <li>two shards: a {@link ShardedNonceStore} over a JdbcNonceStore on each of two servers;
 *   <li>peers on the same database: a bare {@code SELECT 1} (one round trip, the floor of any
 *       store that asks the database per call) and a bare autocommitted {@code INSERT} of a row of
 *       the same shape (recording a row alone).
 * </ul>
 *
 * For each thread count it prints the median over the rounds of each variant's rate and of the
 * CPU time its PostgreSQL processes spent per call (from /proc), and the medians of the rounds'
 * ratios. Every nonce is new, so every call must be a first use; a false answer fails the run.
 *
 * <p>With {@code --idle-spell}, it measures instead the first calls after an idle spell: after
 * warming both up, it records {@code --backlog} nonces (600,000) that expire 2 seconds later in the tables of the new
 * store and of today's, waits until the new store's purge can have deleted them (the grace and
 * two purge intervals), and then compares the calls per half second of each store, from the
 * first.
 *
 * <p>With {@code --table-size}, it measures the table's size per row: a table freshly filled with
 * 200,000 nonces, and then the table of a store that records {@code --rate} nonces a second (2,000
 * by default), each kept {@code --keep} seconds (100), for {@code --minutes} (5), their expiries in
 * whole seconds as the signature check gives them: every 5 seconds,
 * its live and dead rows (as PostgreSQL's statistics count them) and its size with its indexes,
 * autovacuum running as configured by default.
 *
 * <p>System property {@code ruxo.bench.databaseCpus=A:B} (taskset lists, e.g. {@code 14:13})
 * runs each database on CPUs of its own, as on database hosts of that many cores; run the
 * program on the others ({@code taskset -c 0-12 ...}).
 *
 * <p>Usage: build/PRESET/server/nonce-store-bench [--rounds=N] [--seconds=S] [--threads=T,...]
 * [--fsync=off] [--idle-spell [--backlog=N]] [--table-size [--layout=partitions] [--rate=R] [--keep=S]
 * [--minutes=M]]
 */
public final class JdbcNonceStoreBenchmark {
    private static final long LATER = 10 * 60_000;
    private static final int POOL_CONNECTIONS = 16;
    /** How long a call waits for a pooled connection: more than the guide's 1 s, for a loaded database. */
    private static final long POOL_WAIT_MILLIS = 10_000;

    /** One way of answering a call on a thread, and the databases whose processes do its work. */
    private static final class Variant {
        final String name;
        final Call call;
        final List<PostgresServer> databases;

        Variant(String name, Call call, List<PostgresServer> databases) {
            this.name = name;
            this.call = call;
            this.databases = databases;
        }
    }

    private interface Call {
        void run(String nonce) throws Exception;
    }

    public static void main(String[] args) throws Exception {
        int rounds = 5;
        double seconds = 2;
        int[] threadCounts = {16, 64};
        boolean durable = true;
        boolean idleSpell = false;
        boolean tableSize = false;
        boolean partitioned = false;
        int rate = 2_000;
        int keepSeconds = 100;
        int minutes = 5;
        int backlog = 600_000;
        for (String arg : args) {
            if (arg.startsWith("--rounds=")) {
                rounds = Integer.parseInt(arg.substring(9));
            } else if (arg.startsWith("--seconds=")) {
                seconds = Double.parseDouble(arg.substring(10));
            } else if (arg.startsWith("--threads=")) {
                threadCounts = Arrays.stream(arg.substring(10).split(",")).mapToInt(Integer::parseInt).toArray();
            } else if (arg.equals("--fsync=off")) {
                durable = false;
            } else if (arg.equals("--idle-spell")) {
                idleSpell = true;
            } else if (arg.equals("--table-size")) {
                tableSize = true;
            } else if (arg.equals("--layout=partitions")) {
                partitioned = true;
            } else if (arg.startsWith("--rate=")) {
                rate = Integer.parseInt(arg.substring(7));
            } else if (arg.startsWith("--keep=")) {
                keepSeconds = Integer.parseInt(arg.substring(7));
            } else if (arg.startsWith("--backlog=")) {
                backlog = Integer.parseInt(arg.substring(10));
            } else if (arg.startsWith("--minutes=")) {
                minutes = Integer.parseInt(arg.substring(10));
            } else {
                throw new IllegalArgumentException("unknown argument " + arg);
            }
        }
        final boolean fsync = durable;
        final String[] cpus = databaseCpus();
        final String[][] hosts = databaseHosts();
        System.out.println("machine: " + Runtime.getRuntime().availableProcessors() + " cores, load " + load()
                + (cpus[0] == null ? "" : "; the databases on CPUs " + cpus[0] + " and " + cpus[1])
                + (hosts[0][0] == null ? "" : "; the databases in namespaces " + hosts[0][0] + " and " + hosts[1][0]));
        CompletableFuture<PostgresServer> second = CompletableFuture.supplyAsync(() -> {
            try {
                return PostgresServer.start(fsync, cpus[1], hosts[1][0], hosts[1][1]);
            } catch (IOException e) {
                throw new java.io.UncheckedIOException(e);
            }
        });
        try (PostgresServer a = PostgresServer.start(durable, cpus[0], hosts[0][0], hosts[0][1]);
                PostgresServer b = second.join()) {
            if (idleSpell) {
                idleSpell(a, threadCounts[threadCounts.length - 1], backlog);
            } else if (tableSize) {
                if (partitioned) partitionedSize(a, rate, keepSeconds, minutes); else tableSize(a, rate, keepSeconds, minutes);
            } else {
                for (int threads : threadCounts) compare(a, b, threads, rounds, seconds, durable);
            }
        }
        System.out.println("machine load afterwards: " + load());
    }

    private static void compare(PostgresServer a, PostgresServer b, int threads, int rounds, double seconds,
            boolean durable) throws Exception {
        String suffix = "_" + threads;
        DataSource peers = a.pooledDataSource(POOL_CONNECTIONS, POOL_WAIT_MILLIS);
        execute(peers, JdbcNonceStore.ddl("bench_inserts" + suffix));
        execute(peers, JdbcNonceStore.ddl("bench_todays" + suffix));
        JdbcNonceStore pooled = store(a.pooledDataSource(POOL_CONNECTIONS, POOL_WAIT_MILLIS), "bench_pooled" + suffix);
        JdbcNonceStore unpooled = store(a.dataSource(), "bench_unpooled" + suffix);
        TodaysNonceStore todays = new TodaysNonceStore(a.pooledDataSource(POOL_CONNECTIONS, POOL_WAIT_MILLIS), "bench_todays" + suffix);
        JdbcNonceStore shardA = store(a.pooledDataSource(POOL_CONNECTIONS, POOL_WAIT_MILLIS), "bench_shards" + suffix);
        JdbcNonceStore shardB = store(b.pooledDataSource(POOL_CONNECTIONS, POOL_WAIT_MILLIS), "bench_shards" + suffix);
        byte[] key = new byte[32];
        new java.security.SecureRandom().nextBytes(key);
        ShardedNonceStore shards = new ShardedNonceStore(List.of(shardA, shardB), key);
        for (NonceStore store : List.of(pooled, unpooled, shards)) store.prepare();
        List<Variant> variants = List.of(
                new Variant("store, pooled", nonce -> expectFirst(pooled.firstUse(nonce, now() + LATER)), List.of(a)),
                new Variant("today's store, pooled", nonce -> expectFirst(todays.firstUse(nonce, now() + LATER)),
                        List.of(a)),
                new Variant("two shards, pooled", nonce -> expectFirst(shards.firstUse(nonce, now() + LATER)),
                        List.of(a, b)),
                new Variant("SELECT 1, pooled", nonce -> selectOne(peers), List.of(a)),
                new Variant("INSERT, pooled", nonce -> insert(peers, "bench_inserts" + suffix, nonce), List.of(a)),
                new Variant("store, connection per batch", nonce -> expectFirst(unpooled.firstUse(nonce, now() + LATER)),
                        List.of(a)));
        try {
            for (Variant variant : variants) run(variant, "warm-" + threads + "-" + variant.name, threads, Math.min(seconds, 0.5));
            double[][] rates = new double[variants.size()][rounds];
            double[][] cpu = new double[variants.size()][rounds];
            for (int round = 0; round < rounds; ++round) {
                for (int k = 0; k < variants.size(); ++k) {
                    int v = (k + round) % variants.size();
                    double[] result = run(variants.get(v), "r" + round + "-" + threads + "-" + v, threads, seconds);
                    rates[v][round] = result[0];
                    cpu[v][round] = result[1];
                }
            }
            System.out.printf("%d threads, %d rounds of %.1f s, fsync %s%n", threads, rounds, seconds, durable ? "on" : "off");
            for (int v = 0; v < variants.size(); ++v) {
                System.out.printf("  %-30s %9.0f calls/s median (%.0f-%.0f), PostgreSQL CPU %5.0f us a call%n",
                        variants.get(v).name, median(rates[v]), min(rates[v]), max(rates[v]), median(cpu[v]));
            }
            System.out.printf("  store / today's store:  %.2fx calls/s, %.2fx PostgreSQL CPU a call (medians of the rounds' ratios)%n",
                    medianRatio(rates[0], rates[1]), medianRatio(cpu[0], cpu[1]));
            System.out.printf("  two shards / store:     %.2fx calls/s%n", medianRatio(rates[2], rates[0]));
            System.out.printf("  store / SELECT 1:       %.2fx calls/s%n", medianRatio(rates[0], rates[3]));
            System.out.printf("  store / INSERT:         %.2fx calls/s%n", medianRatio(rates[0], rates[4]));
        } finally {
            for (JdbcNonceStore store : List.of(pooled, unpooled, shardA, shardB)) store.close();
        }
    }

    /**
     * Runs {@code variant} on {@code threads} threads for {@code seconds}; returns the calls per
     * second and the CPU microseconds its databases' processes spent per call.
     */
    private static double[] run(Variant variant, String tag, int threads, double seconds) throws Exception {
        long cpuBefore = cpuNanos(variant.databases);
        long[] calls = runFor(variant.call, tag, threads, (long) (seconds * 1000), 0);
        double elapsed = calls[calls.length - 1] / 1e9;
        long total = Arrays.stream(calls, 0, calls.length - 1).sum();
        return new double[] {total / elapsed, (cpuNanos(variant.databases) - cpuBefore) / 1e3 / total};
    }

    /**
     * Runs {@code call} on {@code threads} threads for {@code millis}; returns the calls of each
     * thread (or, with {@code bucketMillis}, the calls of each bucket of that length), followed by
     * the elapsed nanoseconds.
     */
    private static long[] runFor(Call call, String tag, int threads, long millis, long bucketMillis) throws Exception {
        return runFor(call, tag, threads, millis, bucketMillis, Long.MAX_VALUE);
    }

    /** As {@link #runFor(Call, String, int, long, long)}, stopping once {@code limit} calls have been made. */
    private static long[] runFor(Call call, String tag, int threads, long millis, long bucketMillis, long limit)
            throws Exception {
        CountDownLatch start = new CountDownLatch(1);
        AtomicBoolean stop = new AtomicBoolean();
        int slots = bucketMillis > 0 ? (int) (millis / bucketMillis + 1) : threads;
        AtomicLongArray counts = new AtomicLongArray(slots);
        java.util.concurrent.atomic.AtomicLong made = new java.util.concurrent.atomic.AtomicLong();
        Throwable[] failures = new Throwable[threads];
        List<Thread> workers = new ArrayList<>();
        long[] started = new long[1];
        for (int t = 0; t < threads; ++t) {
            int thread = t;
            Thread worker = new Thread(() -> {
                String prefix = tag + "-" + thread + "-";
                try {
                    start.await();
                    for (long n = 0; !stop.get() && made.incrementAndGet() <= limit; ++n) {
                        call.run(prefix + n);
                        int slot = bucketMillis > 0
                                ? (int) Math.min(slots - 1, (System.nanoTime() - started[0]) / 1_000_000 / bucketMillis)
                                : thread;
                        counts.incrementAndGet(slot);
                    }
                } catch (Throwable e) {
                    failures[thread] = e;
                }
            });
            worker.start();
            workers.add(worker);
        }
        started[0] = System.nanoTime();
        start.countDown();
        long until = System.nanoTime() + millis * 1_000_000;
        while (System.nanoTime() < until && made.get() < limit) Thread.sleep(Math.min(100, millis));
        stop.set(true);
        for (Thread worker : workers) worker.join();
        long elapsed = System.nanoTime() - started[0];
        for (Throwable failure : failures) {
            if (failure != null) throw new IllegalStateException("a call failed", failure);
        }
        long[] result = new long[slots + 1];
        for (int i = 0; i < slots; ++i) result[i] = counts.get(i);
        result[slots] = elapsed;
        return result;
    }

    /** The first calls after an idle spell whose nonces have all expired, per half second, for the new store and today's. */
    private static void idleSpell(PostgresServer a, int threads, int backlog) throws Exception {
        DataSource admin = a.pooledDataSource(2);
        JdbcNonceStore store = new JdbcNonceStore(a.pooledDataSource(POOL_CONNECTIONS, POOL_WAIT_MILLIS), "idle_new");
        store.prepare();
        execute(admin, JdbcNonceStore.ddl("idle_todays"));
        TodaysNonceStore todays = new TodaysNonceStore(a.pooledDataSource(POOL_CONNECTIONS, POOL_WAIT_MILLIS), "idle_todays");
        Call[] calls = {
            nonce -> expectFirst(store.firstUse(nonce, now() + LATER)),
            nonce -> expectFirst(todays.firstUse(nonce, now() + LATER)),
        };
        try {
            // Both warmed up first, so that what follows the spell is the table's doing, not the JIT's.
            for (int v = 0; v < calls.length; ++v) runFor(calls[v], "warm-" + v, threads, 3_000, 0);
            long expiry = now() + 2_000;
            for (String table : new String[] {"idle_new", "idle_todays"}) {
                // In statements of 50,000 rows, each well within the driver's socket timeout.
                for (int from = 1; from <= backlog; from += 50_000) {
                    execute(admin, "INSERT INTO \"" + table + "\" SELECT sha256(int8send(i)), " + expiry
                            + " FROM generate_series(" + from + ", " + Math.min(backlog, from + 49_999) + ") i");
                }
                execute(admin, "VACUUM ANALYZE \"" + table + "\"");
            }
            long idleMillis = Math.max(0, expiry - now()) + store.purgeGrace().toMillis() + 2 * JdbcNonceStore.PURGE_EVERY_SECONDS * 1000L;
            System.out.printf("%d nonces expiring in 2 s in each table; idle for %d s; then %d threads for 6 s%n",
                    backlog, idleMillis / 1000, threads);
            Thread.sleep(idleMillis);
            for (String table : new String[] {"idle_new", "idle_todays"}) {
                try (Connection connection = admin.getConnection(); Statement statement = connection.createStatement();
                        ResultSet rows = statement.executeQuery("SELECT count(*) FROM \"" + table + "\"")) {
                    rows.next();
                    System.out.printf("  %-12s rows after the idle spell (the warm-up's live ones included): %d%n", table,
                            rows.getLong(1));
                }
            }
            String[] names = {"new store", "today's store"};
            for (int v = 0; v < calls.length; ++v) {
                long[] buckets = runFor(calls[v], "idle-" + v, threads, 6_000, 500);
                StringBuilder line = new StringBuilder();
                for (int i = 0; i < 12; ++i) line.append(String.format(" %6d", buckets[i] * 2));
                System.out.printf("  %-14s calls/s per half second:%s%n", names[v], line);
                double first = (buckets[0] + buckets[1]) / 1.0;
                double last = (buckets[10] + buckets[11]) / 1.0;
                System.out.printf("  %-14s first second / last second: %.2fx%n", names[v], first / last);
            }
        } finally {
            store.close();
        }
    }

    /**
     * The CPUs of the two databases, from system property {@code ruxo.bench.databaseCpus} ("A:B",
     * each a list as taskset takes it), or nulls: any CPU.
     */
    public static String[] databaseCpus() {
        String cpus = System.getProperty("ruxo.bench.databaseCpus");
        if (cpus == null) return new String[2];
        String[] both = cpus.split(":");
        if (both.length != 2) throw new IllegalArgumentException("ruxo.bench.databaseCpus is A:B, e.g. 14:13");
        return both;
    }

    /**
     * The network namespaces and addresses of the two databases, from system property {@code
     * ruxo.bench.databaseHosts} ("NS@ADDRESS,NS@ADDRESS", namespaces the caller made, e.g. by
     * bench/delayed-hosts.sh), or the JVM's own namespace and 127.0.0.1.
     */
    public static String[][] databaseHosts() {
        String hosts = System.getProperty("ruxo.bench.databaseHosts");
        if (hosts == null) return new String[][] {{null, "127.0.0.1"}, {null, "127.0.0.1"}};
        String[] both = hosts.split(",");
        if (both.length != 2 || !both[0].contains("@") || !both[1].contains("@")) {
            throw new IllegalArgumentException("ruxo.bench.databaseHosts is NS@ADDRESS,NS@ADDRESS");
        }
        return new String[][] {both[0].split("@", 2), both[1].split("@", 2)};
    }

    /** The table's size per row, freshly filled and then under a steady rate of first uses. */
    private static void tableSize(PostgresServer a, int rate, int keepSeconds, int minutes) throws Exception {
        DataSource admin = a.pooledDataSource(2);
        JdbcNonceStore filled = new JdbcNonceStore(a.pooledDataSource(POOL_CONNECTIONS), "size_filled");
        filled.prepare();
        int fill = 200_000;
        long[] calls = runFor(nonce -> filled.firstUse(nonce, wholeSeconds(now() + LATER)), "fill", 16, 1_000_000, 0, fill);
        filled.close();
        execute(admin, "VACUUM ANALYZE \"size_filled\"");
        System.out.printf("a table filled with %d nonces by the store: %s%n", Arrays.stream(calls, 0, calls.length - 1).sum(),
                sizes(admin, "size_filled"));

        JdbcNonceStore store = new JdbcNonceStore(a.pooledDataSource(POOL_CONNECTIONS), "size_steady");
        store.prepare();
        System.out.printf("%d first uses a second, each kept %d s and then the grace (%d s), for %d minutes:%n", rate,
                keepSeconds, store.purgeGrace().getSeconds(), minutes);
        long start = System.nanoTime();
        long next = start;
        long sent = 0;
        long sampleEvery = 5_000_000_000L;
        long nextSample = start + sampleEvery;
        double maxDeadPerLive = 0;
        while (System.nanoTime() - start < minutes * 60_000_000_000L) {
            // Paced in steps of 10 ms: as many nonces as the rate has owed since the start.
            long owed = (System.nanoTime() - start) * rate / 1_000_000_000L - sent;
            for (long i = 0; i < owed; ++i) {
                expectFirst(store.firstUse("steady-" + sent++, wholeSeconds(now() + keepSeconds * 1000L)));
            }
            if (System.nanoTime() >= nextSample) {
                nextSample += sampleEvery;
                long[] rows = liveAndDead(admin, "size_steady");
                double deadPerLive = rows[0] == 0 ? 0 : (double) rows[1] / rows[0];
                maxDeadPerLive = Math.max(maxDeadPerLive, deadPerLive);
                System.out.printf("  %3d s: %s; dead/live %.2f%n", (System.nanoTime() - start) / 1_000_000_000L,
                        sizes(admin, "size_steady"), deadPerLive);
            }
            next += 10_000_000L;
            long sleep = next - System.nanoTime();
            if (sleep > 0) Thread.sleep(sleep / 1_000_000, (int) (sleep % 1_000_000));
        }
        System.out.printf("  the most dead rows per live one: %.2f%n", maxDeadPerLive);
        store.close();
    }

    /**
     * The partitioned layout's size under a steady rate of first uses: its partitions' total
     * size (tables and keys) per live row, its live and dead rows, and its partitions, every 5
     * seconds; signed and kept as {@link #tableSize} keeps them.
     */
    private static void partitionedSize(PostgresServer a, int rate, int keepSeconds, int minutes) throws Exception {
        DataSource admin = a.pooledDataSource(2);
        JdbcNonceStore store = new JdbcNonceStore(a.pooledDataSource(POOL_CONNECTIONS), "size_partitioned",
                JdbcNonceStore.DEFAULT_QUERY_TIMEOUT, POOL_CONNECTIONS, JdbcNonceStore.Layout.PARTITIONS);
        store.prepare();
        System.out.printf("partitioned: %d first uses a second, each kept %d s, partitions of %d s dropped after the"
                + " retention and the grace (%d s), for %d minutes:%n", rate, keepSeconds, JdbcNonceStore.PARTITION_SECONDS,
                store.purgeGrace().getSeconds(), minutes);
        long start = System.nanoTime();
        long next = start;
        long sent = 0;
        long nextSample = start + 5_000_000_000L;
        while (System.nanoTime() - start < minutes * 60_000_000_000L) {
            long owed = (System.nanoTime() - start) * rate / 1_000_000_000L - sent;
            for (long i = 0; i < owed; ++i) {
                long signed = wholeSeconds(now());
                expectFirst(store.firstUse("steady-" + sent++, signed, signed + keepSeconds * 1000L));
            }
            if (System.nanoTime() >= nextSample) {
                nextSample += 5_000_000_000L;
                try (Connection connection = admin.getConnection(); Statement statement = connection.createStatement();
                        ResultSet result = statement.executeQuery("SELECT (SELECT count(*) FROM size_partitioned),"
                                + " coalesce(sum(pg_total_relation_size(relid)), 0), count(*) FILTER (WHERE isleaf),"
                                + " (SELECT coalesce(sum(n_dead_tup), 0) FROM pg_stat_user_tables WHERE relname LIKE 'size\\_partitioned%')"
                                + " FROM pg_partition_tree('size_partitioned')")) {
                    result.next();
                    long live = Math.max(1, result.getLong(1));
                    System.out.printf("  %3d s: %d live rows, %d dead; %.1f MB in %d partitions, %.0f bytes per live row%n",
                            (System.nanoTime() - start) / 1_000_000_000L, result.getLong(1), result.getLong(4),
                            result.getLong(2) / 1e6, result.getLong(3), (double) result.getLong(2) / live);
                }
            }
            next += 10_000_000L;
            long sleep = next - System.nanoTime();
            if (sleep > 0) Thread.sleep(sleep / 1_000_000, (int) (sleep % 1_000_000));
        }
        store.close();
    }

    /** The time in whole seconds, as the signature check's expiries are. */
    private static long wholeSeconds(long millis) {
        return millis / 1000 * 1000;
    }

    /** Live and dead rows by PostgreSQL's statistics. */
    private static long[] liveAndDead(DataSource source, String table) throws SQLException {
        try (Connection connection = source.getConnection(); Statement statement = connection.createStatement();
                ResultSet result = statement.executeQuery("SELECT n_live_tup, n_dead_tup FROM pg_stat_user_tables"
                        + " WHERE relname = '" + table + "'")) {
            result.next();
            return new long[] {result.getLong(1), result.getLong(2)};
        }
    }

    /** The table's rows (live, dead) and its sizes: heap, primary key, expiry index, and all per live row. */
    private static String sizes(DataSource source, String table) throws SQLException {
        long[] rows = liveAndDead(source, table);
        try (Connection connection = source.getConnection(); Statement statement = connection.createStatement();
                ResultSet result = statement.executeQuery("SELECT pg_relation_size('\"" + table + "\"'),"
                        + " pg_relation_size('\"" + table + "_pkey\"'), pg_relation_size('\"" + table + "_expires_at\"'),"
                        + " pg_total_relation_size('\"" + table + "\"')")) {
            result.next();
            long live = Math.max(1, rows[0]);
            return String.format("%d live rows, %d dead; %.1f MB in all (heap %.0f, primary key %.0f, expiry index %.0f,"
                    + " all %.0f bytes per live row)", rows[0], rows[1], result.getLong(4) / 1e6,
                    (double) result.getLong(1) / live, (double) result.getLong(2) / live,
                    (double) result.getLong(3) / live, (double) result.getLong(4) / live);
        }
    }

    private static long cpuNanos(List<PostgresServer> databases) throws IOException {
        long nanos = 0;
        for (PostgresServer database : databases) nanos += database.cpuNanos();
        return nanos;
    }

    private static long now() {
        return System.currentTimeMillis();
    }

    /** A store that uses as many connections as its peers' pools hold. */
    private static JdbcNonceStore store(DataSource source, String table) {
        return new JdbcNonceStore(source, table, JdbcNonceStore.DEFAULT_QUERY_TIMEOUT, POOL_CONNECTIONS);
    }

    private static void expectFirst(boolean first) {
        if (!first) throw new IllegalStateException("a new nonce was refused");
    }

    private static void selectOne(DataSource pool) throws SQLException {
        try (Connection connection = pool.getConnection();
                Statement statement = connection.createStatement();
                ResultSet result = statement.executeQuery("SELECT 1")) {
            result.next();
        }
    }

    private static void insert(DataSource pool, String table, String nonce) throws SQLException, NoSuchAlgorithmException {
        byte[] key = MessageDigest.getInstance("SHA-256").digest(nonce.getBytes(StandardCharsets.UTF_8));
        try (Connection connection = pool.getConnection();
                PreparedStatement insert = connection.prepareStatement(
                        "INSERT INTO \"" + table + "\" (nonce_sha256, expires_at) VALUES (?, ?)")) {
            insert.setBytes(1, key);
            insert.setLong(2, now() + LATER);
            insert.executeUpdate();
        }
    }

    private static void execute(DataSource source, String sql) throws SQLException {
        try (Connection connection = source.getConnection(); Statement statement = connection.createStatement()) {
            statement.execute(sql);
        }
    }

    private static String load() throws IOException {
        String loadavg = new String(Files.readAllBytes(Paths.get("/proc/loadavg")), StandardCharsets.US_ASCII);
        return String.join(" ", Arrays.copyOf(loadavg.trim().split(" "), 3));
    }

    private static double medianRatio(double[] a, double[] b) {
        double[] ratios = new double[a.length];
        for (int i = 0; i < a.length; ++i) ratios[i] = a[i] / b[i];
        return median(ratios);
    }

    /** The median of {@code values} (the mean of the middle two for an even count); for the benchmarks. */
    public static double median(double[] values) {
        double[] sorted = values.clone();
        Arrays.sort(sorted);
        int n = sorted.length;
        return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }

    public static double min(double[] values) {
        return Arrays.stream(values).min().orElse(0);
    }

    public static double max(double[] values) {
        return Arrays.stream(values).max().orElse(0);
    }
}
