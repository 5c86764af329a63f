package com.ruxo.sales.http;

import static org.junit.jupiter.api.Assertions.assertEquals;
import com.ruxo.sales.httptest.RawHttp;
import com.ruxo.sales.server.nonce.JdbcNonceStore;
import com.ruxo.sales.server.nonce.PostgresServer;
import com.ruxo.sales.server.nonce.ShardedNonceStore;
import com.zaxxer.hikari.HikariDataSource;
import com.zaxxer.hikari.HikariPoolMXBean;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import javax.sql.DataSource;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;

/**
 * A test class's fleet: three Jetty servers whose filters share their nonces, each server through
 * data sources of its own with the server guide's timeouts: servers 0 and 1 through HikariCP pools
 * of {@value #POOL_CONNECTIONS} connections, server {@value #PER_CALL_SERVER} through a new
 * connection per call. Started before the class's first test and stopped after its last. The
 * system property {@code ruxo.test.fleet} chooses how they share:
 *
 * <ul>
 *   <li>{@code one-database} (the default): a {@link JdbcNonceStore} each on one table of one
 *       PostgreSQL;
 *   <li>{@code two-shards}: a {@link ShardedNonceStore} each over two shards, a JdbcNonceStore on
 *       each of two PostgreSQL servers ({@link #db} and {@link #db2}), with one hash key.
 * </ul>
 *
 * Every PostgreSQL is started in a temporary folder on 127.0.0.1.
 */
abstract class WithFleet {
    static final int POOL_CONNECTIONS = 8;
    /** The server whose stores open a connection for every call. */
    static final int PER_CALL_SERVER = 2;
    static final String TABLE = "fleet_nonces";

    /** True when the fleet's stores are two shards on two databases. */
    static final boolean SHARDED = mode();

    static PostgresServer db;
    /** The second shard's database; null unless {@link #SHARDED}. */
    static PostgresServer db2;
    static Fleet fleet;
    /** The pools of servers 0 and 1 on {@link #db}. */
    static List<DataSource> pools;

    private static final List<JdbcNonceStore> shards = new ArrayList<>();

    private static boolean mode() {
        final String mode = System.getProperty("ruxo.test.fleet", "one-database");
        if (!mode.equals("one-database") && !mode.equals("two-shards")) {
            throw new IllegalArgumentException("ruxo.test.fleet is one-database or two-shards, not " + mode);
        }
        return mode.equals("two-shards");
    }

    @BeforeAll
    static void startFleet() throws Exception {
        final CompletableFuture<PostgresServer> second = SHARDED
                ? CompletableFuture.supplyAsync(WithFleet::startDatabase) : CompletableFuture.completedFuture(null);
        db = PostgresServer.start();
        db2 = second.join();
        pools = List.of(db.pooledDataSource(POOL_CONNECTIONS), db.pooledDataSource(POOL_CONNECTIONS));
        if (!SHARDED) {
            fleet = Fleet.start(TABLE, Map.of(), pools.get(0), pools.get(1), db.dataSource());
            return;
        }
        final byte[] hashKey = new byte[32];
        new java.security.SecureRandom().nextBytes(hashKey);
        fleet = Fleet.start(Map.of(), 3, server -> {
            final boolean perCall = server == PER_CALL_SERVER;
            final JdbcNonceStore first = new JdbcNonceStore(perCall ? db.dataSource() : pools.get(server), TABLE);
            final JdbcNonceStore other = new JdbcNonceStore(
                    perCall ? db2.dataSource() : db2.pooledDataSource(POOL_CONNECTIONS), TABLE);
            shards.add(first);
            shards.add(other);
            return new ShardedNonceStore(List.of(first, other), hashKey);
        });
    }

    private static PostgresServer startDatabase() {
        try {
            return PostgresServer.start();
        } catch (java.io.IOException e) {
            throw new java.io.UncheckedIOException(e);
        }
    }

    @AfterAll
    static void stopFleet() throws Exception {
        try {
            if (fleet != null) fleet.close();
            for (JdbcNonceStore shard : shards) shard.close();
        } finally {
            try {
                if (db2 != null) db2.close();
            } finally {
                if (db != null) db.close();
            }
        }
    }

    /** The index of the shard that keeps {@code nonce} (two-shards mode). */
    static int shardOf(String nonce) {
        return ((ShardedNonceStore) fleet.store(0)).shardOf(nonce);
    }

    /**
     * Waits until each pool of servers 0 and 1 holds all its connections open (HikariCP opens them
     * in the background after it starts), so that the pooled servers need no new connection.
     */
    static void fillPools() throws InterruptedException {
        for (DataSource pool : pools) {
            final HikariPoolMXBean counts = ((HikariDataSource) pool).getHikariPoolMXBean();
            final long deadline = System.nanoTime() + 10_000_000_000L;
            while (counts.getTotalConnections() < POOL_CONNECTIONS && System.nanoTime() < deadline) Thread.sleep(10);
            assertEquals(POOL_CONNECTIONS, counts.getTotalConnections(), "connections open in a pool");
        }
    }

    /** How long a replay that found the store unavailable (503) is sent again. */
    private static final long UNAVAILABLE_RETRY_NANOS = 5_000_000_000L;

    /**
     * Sends each accepted exchange's request again, raw, to the server after the one that
     * accepted it, from several threads: every copy must be refused (401) and none may reach an
     * application. A copy answered 503 (its store not back yet: nothing was accepted) is sent
     * again, for a few seconds.
     */
    static void assertReplaysRefused(List<Traffic.Exchange> accepted) throws Exception {
        final int hits = fleet.hits();
        final ExecutorService senders = Executors.newFixedThreadPool(8);
        try {
            final List<Future<String>> answers = new ArrayList<>();
            for (Traffic.Exchange e : accepted) {
                final int other = (e.server + 1) % fleet.size();
                answers.add(senders.submit(() -> {
                    final long deadline = System.nanoTime() + UNAVAILABLE_RETRY_NANOS;
                    RawHttp.Response response;
                    while ((response = e.sent.sendTo(fleet.server(other).port())).status == 503
                            && System.nanoTime() < deadline) {
                        Thread.sleep(20);
                    }
                    return response.status == 401 ? null
                            : "the replay on server " + other + " of " + e + " got " + response.status;
                }));
            }
            final List<String> wrong = new ArrayList<>();
            for (Future<String> answer : answers) {
                if (answer.get() != null) wrong.add(answer.get());
            }
            assertEquals(List.of(), wrong.subList(0, Math.min(5, wrong.size())),
                    wrong.size() + " of " + accepted.size() + " replays were not refused");
        } finally {
            senders.shutdownNow();
        }
        assertEquals(hits, fleet.hits(), "replays reached an application");
    }
}
