package com.ruxo.sales.server.servlet;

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
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.atomic.AtomicBoolean;
import javax.sql.DataSource;

/**
 * First-use checks per second of JdbcNonceStore with 16 threads against a PostgreSQL that the
 * program starts (fsync on, as deployed), next to peers on the same database and the same pool
 * run in the same rounds: a bare {@code SELECT 1} (one round trip, the floor of any store) and a
 * bare autocommitted {@code INSERT} of a row of the same shape (what recording costs without the
 * store's conflict handling, purging and timeouts). The variants run in alternating rounds, the
 * order rotating each round; the median over the rounds of each variant's rate is printed, and
 * the store's rate as a fraction of each peer's. The store is also run on a data source that opens
 * a connection per call, which shows what a missing pool costs.
 *
 * <p>Every nonce is new, so every call must be a first use; a false answer fails the run.
 *
 * <p>Usage: java -cp ruxo-servlet.jar:ruxo-postgres-harness.jar:ruxo-nonce-store-bench.jar:postgresql.jar
 * com.ruxo.sales.server.servlet.JdbcNonceStoreBenchmark [--rounds=N] [--seconds=S] [--threads=T]
 * [--fsync=off]
 */
public final class JdbcNonceStoreBenchmark {
    private static final long LATER = 10 * 60_000;

    /** One way of answering a call on a thread. */
    private interface Variant {
        void call(String nonce) throws Exception;
    }

    public static void main(String[] args) throws Exception {
        int rounds = 5;
        double seconds = 2;
        int threads = 16;
        boolean durable = true;
        for (String arg : args) {
            if (arg.startsWith("--rounds=")) {
                rounds = Integer.parseInt(arg.substring(9));
            } else if (arg.startsWith("--seconds=")) {
                seconds = Double.parseDouble(arg.substring(10));
            } else if (arg.startsWith("--threads=")) {
                threads = Integer.parseInt(arg.substring(10));
            } else if (arg.equals("--fsync=off")) {
                durable = false;
            } else {
                throw new IllegalArgumentException("unknown argument " + arg);
            }
        }
        System.out.println("machine: " + Runtime.getRuntime().availableProcessors() + " cores, load " + load());
        try (PostgresServer db = PostgresServer.start(durable)) {
            DataSource pool = db.pooledDataSource(threads);
            execute(pool, JdbcNonceStore.ddl("bench_inserts"));
            JdbcNonceStore pooled = new JdbcNonceStore(pool, "bench_pooled");
            JdbcNonceStore unpooled = new JdbcNonceStore(db.dataSource(), "bench_unpooled");
            String[] names = {"store, pooled", "SELECT 1, pooled", "INSERT, pooled", "store, connection per call"};
            Variant[] variants = {
                nonce -> expectFirst(pooled.firstUse(nonce, System.currentTimeMillis() + LATER)),
                nonce -> selectOne(pool),
                nonce -> insert(pool, nonce),
                nonce -> expectFirst(unpooled.firstUse(nonce, System.currentTimeMillis() + LATER)),
            };
            for (int v = 0; v < variants.length; ++v) run(variants[v], "warm-" + v, threads, Math.min(seconds, 0.5));

            double[][] rates = new double[variants.length][rounds];
            for (int round = 0; round < rounds; ++round) {
                for (int k = 0; k < variants.length; ++k) {
                    int v = (k + round) % variants.length;
                    rates[v][round] = run(variants[v], "r" + round + "-" + v, threads, seconds);
                }
            }
            System.out.printf("%d threads, %d rounds of %.1f s, fsync %s%n", threads, rounds, seconds,
                    durable ? "on" : "off");
            for (int v = 0; v < variants.length; ++v) {
                System.out.printf("  %-28s %9.0f calls/s median (%.0f-%.0f)%n", names[v], median(rates[v]),
                        min(rates[v]), max(rates[v]));
            }
            System.out.printf("  store / SELECT 1: %.2f (median of the rounds' ratios)%n", medianRatio(rates[0], rates[1]));
            System.out.printf("  store / INSERT:   %.2f (median of the rounds' ratios)%n", medianRatio(rates[0], rates[2]));
        }
        System.out.println("machine load afterwards: " + load());
    }

    /** Runs {@code variant} on {@code threads} threads for {@code seconds}; returns calls per second. */
    private static double run(Variant variant, String tag, int threads, double seconds) throws Exception {
        CountDownLatch start = new CountDownLatch(1);
        AtomicBoolean stop = new AtomicBoolean();
        long[] calls = new long[threads];
        Throwable[] failures = new Throwable[threads];
        List<Thread> workers = new ArrayList<>();
        for (int t = 0; t < threads; ++t) {
            int thread = t;
            Thread worker = new Thread(() -> {
                String prefix = tag + "-" + thread + "-";
                try {
                    start.await();
                    long n = 0;
                    while (!stop.get()) {
                        variant.call(prefix + n);
                        ++n;
                    }
                    calls[thread] = n;
                } catch (Throwable e) {
                    failures[thread] = e;
                }
            });
            worker.start();
            workers.add(worker);
        }
        long started = System.nanoTime();
        start.countDown();
        Thread.sleep((long) (seconds * 1000));
        stop.set(true);
        for (Thread worker : workers) worker.join();
        double elapsed = (System.nanoTime() - started) / 1e9;
        for (Throwable failure : failures) {
            if (failure != null) throw new IllegalStateException("a call failed", failure);
        }
        return Arrays.stream(calls).sum() / elapsed;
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

    private static void insert(DataSource pool, String nonce) throws SQLException, NoSuchAlgorithmException {
        byte[] key = MessageDigest.getInstance("SHA-256").digest(nonce.getBytes(StandardCharsets.UTF_8));
        try (Connection connection = pool.getConnection();
                PreparedStatement insert = connection.prepareStatement(
                        "INSERT INTO bench_inserts (nonce_sha256, expires_at) VALUES (?, ?)")) {
            insert.setBytes(1, key);
            insert.setLong(2, System.currentTimeMillis() + LATER);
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

    private static double median(double[] values) {
        double[] sorted = values.clone();
        Arrays.sort(sorted);
        int n = sorted.length;
        return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }

    private static double min(double[] values) {
        return Arrays.stream(values).min().orElse(0);
    }

    private static double max(double[] values) {
        return Arrays.stream(values).max().orElse(0);
    }
}
