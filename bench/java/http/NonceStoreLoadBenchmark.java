import static com.ruxo.sales.server.nonce.JdbcNonceStoreBenchmark.max;
import static com.ruxo.sales.server.nonce.JdbcNonceStoreBenchmark.median;
import static com.ruxo.sales.server.nonce.JdbcNonceStoreBenchmark.min;
import com.ruxo.sales.http.SigningInterceptor;
import com.ruxo.sales.httptest.Setup;
import com.ruxo.sales.httptest.TestKeys;
import com.ruxo.sales.httptest.TestServer;
import com.ruxo.sales.server.nonce.InMemoryNonceStore;
import com.ruxo.sales.server.nonce.JdbcNonceStore;
import com.ruxo.sales.server.nonce.JdbcNonceStoreBenchmark;
import com.ruxo.sales.server.nonce.NonceStore;
import com.ruxo.sales.server.nonce.PostgresServer;
import com.ruxo.sales.server.nonce.ShardedNonceStore;
import com.ruxo.sales.server.nonce.TodaysNonceStore;
import java.io.IOException;
import java.sql.Connection;
import java.sql.Statement;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;
import javax.sql.DataSource;
import okhttp3.ConnectionPool;
import okhttp3.OkHttpClient;
import okhttp3.Response;

/**
 * Throughput of signed requests through one Jetty server and one SignatureFilter whose nonce
 * store is, round by round, one of four, side by side in one run:
 *
 * <ul>
 *   <li>an {@link InMemoryNonceStore}, the peer every figure is measured against;
 *   <li>today's shared store, {@link TodaysNonceStore} (one statement and one commit per call);
 *   <li>the {@link JdbcNonceStore} (group commit);
 *   <li>two shards: a {@link ShardedNonceStore} over a JdbcNonceStore on each of two PostgreSQL
 *       servers.
 * </ul>
 *
 * Honest requests come from 16 and then 64 client threads (OkHttp with SigningInterceptor,
 * libruxo_core.so signing) to the application of HttpLoadBenchmark. The PostgreSQL servers are
 * started by the program on 127.0.0.1 with fsync on, as deployed; each database store has a
 * HikariCP pool of 16 connections of its own. After two warm-up rounds per store, each round
 * sends a batch of requests through every store in turn, the order rotating from round to round,
 * and takes, per store, the throughput, this JVM's CPU time (clients, server and filter) and the
 * CPU time of the store's PostgreSQL processes (from /proc), each per accepted request; the
 * medians over the rounds are printed, and the medians of the rounds' ratios. Every request must
 * be accepted (200): any other answer fails the run.
 *
 * <p>System property {@code ruxo.bench.databaseCpus=A:B} runs each database on CPUs of its own,
 * and {@code ruxo.bench.databaseHosts=NS@ADDRESS,NS@ADDRESS} in network namespaces of their own,
 * e.g. behind links that delay packets (see JdbcNonceStoreBenchmark and bench/delayed-hosts.sh).
 * Each database store uses as many connections as its pool holds.
 *
 * <p>Usage: java -Djava.library.path=DIR -Druxo.test.keyFile=KEY -Druxo.postgres.bin=DIR -cp
 * CLASSPATH NonceStoreLoadBenchmark [ROUNDS [REQUESTS_PER_ROUND [THREADS,... [get,post]]]]
 */
public final class NonceStoreLoadBenchmark {
    /** The filter's store, pointed at one of the compared stores before each round. */
    static final class SwitchedStore implements NonceStore {
        private volatile NonceStore current;

        SwitchedStore(NonceStore first) {
            this.current = first;
        }

        void use(NonceStore store) {
            current = store;
        }

        @Override
        public boolean firstUse(String nonce, long expiresAtMillis) throws IOException {
            return current.firstUse(nonce, expiresAtMillis);
        }

        @Override
        public boolean firstUse(String nonce, long signedAtMillis, long expiresAtMillis) throws IOException {
            return current.firstUse(nonce, signedAtMillis, expiresAtMillis);
        }
    }

    /** One compared store, and the databases whose processes do its work. */
    static final class Side {
        final String name;
        final NonceStore store;
        final List<PostgresServer> databases;

        Side(String name, NonceStore store, List<PostgresServer> databases) {
            this.name = name;
            this.store = store;
            this.databases = databases;
        }
    }

    /** One store's round: wall seconds, this JVM's CPU seconds, its databases' CPU seconds. */
    static final class Round {
        final double seconds;
        final double jvmCpuSeconds;
        final double databaseCpuSeconds;

        Round(double seconds, double jvmCpuSeconds, double databaseCpuSeconds) {
            this.seconds = seconds;
            this.jvmCpuSeconds = jvmCpuSeconds;
            this.databaseCpuSeconds = databaseCpuSeconds;
        }
    }

    private static final com.sun.management.OperatingSystemMXBean OS =
            (com.sun.management.OperatingSystemMXBean) java.lang.management.ManagementFactory.getOperatingSystemMXBean();

    private static final int POOL_CONNECTIONS = 16;
    /** How long a call waits for a pooled connection: more than the guide's 1 s, for a loaded database. */
    private static final long POOL_WAIT_MILLIS = 10_000;

    public static void main(String[] args) throws Exception {
        final int rounds = args.length > 0 ? Integer.parseInt(args[0]) : 11;
        final int requests = args.length > 1 ? Integer.parseInt(args[1]) : 10_000;
        final int[] threadCounts = Arrays.stream((args.length > 2 ? args[2] : "16,64").split(","))
                .mapToInt(Integer::parseInt).toArray();
        final List<String> workloads = Arrays.asList((args.length > 3 ? args[3] : "get,post").split(","));
        // Room for every nonce the in-memory store records in the run: they are all within the window.
        final int nonces = (rounds + 2) * requests * threadCounts.length * workloads.size() + 1_000;
        final String[] cpus = JdbcNonceStoreBenchmark.databaseCpus();
        final String[][] hosts = JdbcNonceStoreBenchmark.databaseHosts();
        System.out.println("machine: " + HttpLoadBenchmark.machine()
                + (cpus[0] == null ? "" : "; the databases on CPUs " + cpus[0] + " and " + cpus[1])
                + (hosts[0][0] == null ? "" : "; the databases in namespaces " + hosts[0][0] + " and " + hosts[1][0]));
        final CompletableFuture<PostgresServer> second = CompletableFuture.supplyAsync(() -> {
            try {
                return PostgresServer.start(true, cpus[1], hosts[1][0], hosts[1][1]);
            } catch (IOException e) {
                throw new java.io.UncheckedIOException(e);
            }
        });
        try (PostgresServer a = PostgresServer.start(true, cpus[0], hosts[0][0], hosts[0][1]);
                PostgresServer b = second.join()) {
            execute(a, JdbcNonceStore.ddl("todays_nonces"));
            final byte[] hashKey = new byte[32];
            new java.security.SecureRandom().nextBytes(hashKey);
            final JdbcNonceStore fresh = new JdbcNonceStore(a.pooledDataSource(POOL_CONNECTIONS, POOL_WAIT_MILLIS), "new_nonces",
                    JdbcNonceStore.DEFAULT_QUERY_TIMEOUT, POOL_CONNECTIONS);
            final JdbcNonceStore shardA = new JdbcNonceStore(a.pooledDataSource(POOL_CONNECTIONS, POOL_WAIT_MILLIS), "shard_nonces",
                    JdbcNonceStore.DEFAULT_QUERY_TIMEOUT, POOL_CONNECTIONS);
            final JdbcNonceStore shardB = new JdbcNonceStore(b.pooledDataSource(POOL_CONNECTIONS, POOL_WAIT_MILLIS), "shard_nonces",
                    JdbcNonceStore.DEFAULT_QUERY_TIMEOUT, POOL_CONNECTIONS);
            final List<Side> sides = List.of(
                    new Side("in-memory", new InMemoryNonceStore(nonces), List.of()),
                    new Side("today's", new TodaysNonceStore(a.pooledDataSource(POOL_CONNECTIONS, POOL_WAIT_MILLIS), "todays_nonces"),
                            List.of(a)),
                    new Side("new", fresh, List.of(a)),
                    new Side("two shards", new ShardedNonceStore(List.of(shardA, shardB), hashKey), List.of(a, b)));
            for (Side side : sides) side.store.prepare();
            final SwitchedStore store = new SwitchedStore(sides.get(0).store);
            try (TestServer server = TestServer.start(Setup.filter(TestKeys.verifier(), store)
                    .servlet(new HttpLoadBenchmark.Application()))) {
                for (int threads : threadCounts) {
                    final OkHttpClient client = new OkHttpClient.Builder()
                            .connectionPool(new ConnectionPool(2 * threads, 1, TimeUnit.MINUTES))
                            .addInterceptor(new SigningInterceptor())
                            .build();
                    for (String workload : workloads) {
                        final HttpLoadBenchmark.Workload requestsOf = workload.equals("get")
                                ? HttpLoadBenchmark::queryGet : HttpLoadBenchmark::formPost;
                        final String name = workload.equals("get")
                                ? "GET, 11 pairs in the query" : "POST, 11 pairs in a form body";
                        compare(name, requestsOf, sides, store, client, server, threads, rounds, requests);
                    }
                    client.dispatcher().executorService().shutdown();
                    client.connectionPool().evictAll();
                }
            } finally {
                fresh.close();
                shardA.close();
                shardB.close();
            }
        }
        System.out.println("machine afterwards: " + HttpLoadBenchmark.machine());
    }

    /** Sends {@code requests} requests from {@code threads} threads through {@code side}'s store; any answer but 200 throws. */
    private static Round round(ExecutorService pool, Side side, SwitchedStore store, OkHttpClient client,
            TestServer server, HttpLoadBenchmark.Workload workload, int threads, int requests) throws Exception {
        store.use(side.store);
        final AtomicInteger next = new AtomicInteger();
        final List<Future<?>> done = new ArrayList<>();
        final long databaseStart = databaseCpuNanos(side);
        final long cpuStart = OS.getProcessCpuTime();
        final long start = System.nanoTime();
        for (int t = 0; t < threads; ++t) {
            done.add(pool.submit(() -> {
                for (int i; (i = next.getAndIncrement()) < requests; ) {
                    try (Response response = client.newCall(workload.request(server, i)).execute()) {
                        if (response.code() != 200) {
                            throw new IllegalStateException(side.name + ": request " + i + " answered " + response.code());
                        }
                        response.body().bytes();
                    }
                }
                return null;
            }));
        }
        for (Future<?> f : done) f.get();
        final double seconds = (System.nanoTime() - start) / 1e9;
        final double cpu = (OS.getProcessCpuTime() - cpuStart) / 1e9;
        return new Round(seconds, cpu, (databaseCpuNanos(side) - databaseStart) / 1e9);
    }

    private static long databaseCpuNanos(Side side) throws IOException {
        long nanos = 0;
        for (PostgresServer database : side.databases) nanos += database.cpuNanos();
        return nanos;
    }

    /**
     * Two warm-up rounds of every store, then {@code rounds} rounds in which every store serves
     * {@code requests} requests, the order rotating; prints each store's medians and the medians
     * of the rounds' ratios.
     */
    static void compare(String name, HttpLoadBenchmark.Workload workload, List<Side> sides, SwitchedStore store,
            OkHttpClient client, TestServer server, int threads, int rounds, int requests) throws Exception {
        final ExecutorService pool = Executors.newFixedThreadPool(threads);
        try {
            for (int i = 0; i < 2; ++i) {
                for (Side side : sides) round(pool, side, store, client, server, workload, threads, requests);
            }
            final int n = sides.size();
            final Round[][] results = new Round[n][rounds];
            for (int r = 0; r < rounds; ++r) {
                for (int k = 0; k < n; ++k) {
                    final int s = (k + r) % n;
                    results[s][r] = round(pool, sides.get(s), store, client, server, workload, threads, requests);
                }
            }
            System.out.printf("%s, %d client threads, %d rounds of %d requests per store:%n", name, threads, rounds,
                    requests);
            System.out.printf("  %-12s %12s %28s %16s %22s%n", "store", "requests/s", "throughput / in-memory",
                    "JVM CPU us/req", "PostgreSQL CPU us/req");
            for (int s = 0; s < n; ++s) {
                final double[] rate = new double[rounds];
                final double[] ratio = new double[rounds];
                final double[] jvm = new double[rounds];
                final double[] database = new double[rounds];
                for (int r = 0; r < rounds; ++r) {
                    rate[r] = requests / results[s][r].seconds;
                    ratio[r] = results[0][r].seconds / results[s][r].seconds;
                    jvm[r] = results[s][r].jvmCpuSeconds * 1e6 / requests;
                    database[r] = results[s][r].databaseCpuSeconds * 1e6 / requests;
                }
                System.out.printf("  %-12s %12.0f %28s %16.0f %22s%n", sides.get(s).name, median(rate),
                        String.format("%.2fx (%.2f-%.2f)", median(ratio), min(ratio), max(ratio)), median(jvm),
                        sides.get(s).databases.isEmpty() ? "-" : String.format("%.0f", median(database)));
            }
            ratios("new / today's", results, 2, 1, rounds);
            ratios("two shards / new", results, 3, 2, rounds);
        } finally {
            pool.shutdownNow();
        }
    }

    /** Prints the medians of the rounds' ratios of store {@code a} to store {@code b}. */
    private static void ratios(String what, Round[][] results, int a, int b, int rounds) {
        final double[] throughput = new double[rounds];
        final double[] jvm = new double[rounds];
        final double[] database = new double[rounds];
        for (int r = 0; r < rounds; ++r) {
            throughput[r] = results[b][r].seconds / results[a][r].seconds;
            jvm[r] = results[a][r].jvmCpuSeconds / results[b][r].jvmCpuSeconds;
            database[r] = results[a][r].databaseCpuSeconds / results[b][r].databaseCpuSeconds;
        }
        System.out.printf("  %s: throughput %.2fx (%.2f-%.2f), JVM CPU per request %.2fx, PostgreSQL CPU per request"
                + " %.2fx (medians of the rounds' ratios)%n", what, median(throughput), min(throughput), max(throughput),
                median(jvm), median(database));
    }

    private static void execute(PostgresServer database, String sql) throws Exception {
        final DataSource source = database.dataSource();
        try (Connection connection = source.getConnection(); Statement statement = connection.createStatement()) {
            statement.execute(sql);
        }
    }
}
