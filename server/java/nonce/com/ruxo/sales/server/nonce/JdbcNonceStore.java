package com.ruxo.sales.server.nonce;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.sql.Connection;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.sql.SQLFeatureNotSupportedException;
import java.sql.Statement;
import java.time.Duration;
import java.util.Arrays;
import java.util.Objects;
import java.util.Set;
import java.util.concurrent.Executor;
import java.util.concurrent.ScheduledThreadPoolExecutor;
import java.util.concurrent.ThreadLocalRandom;
import java.util.concurrent.TimeUnit;
import java.util.logging.Level;
import java.util.logging.Logger;
import java.util.regex.Pattern;
import javax.sql.DataSource;

/**
 * A {@link NonceStore} in one table of a PostgreSQL database (9.6 or later), shared by every
 * server whose store names the same table: a nonce used on one server is refused on all of them.
 *
 * <p><b>First use, by the database's clock.</b> A nonce is recorded by an insert that keeps it
 * only if its expiry has not passed by the database's clock ({@code clock_timestamp()}) and that
 * does nothing when the nonce is recorded already ({@code INSERT ... SELECT ... WHERE expires_at
 * >= now ... ON CONFLICT DO NOTHING}): an expired nonce is never taken over. The purge deletes
 * only rows that expired, by the same clock, more than a grace ago ({@link #purgeGrace}: the query
 * timeout plus 31 seconds), and the database cancels every statement of the store that runs
 * longer than the query timeout, while the store discards any answer that took longer than the
 * query timeout plus a second. So an insert whose guard passed is answered before any purge of
 * the same nonce, and a nonce is accepted at most once however late a call comes and whatever the
 * servers' clocks say. The servers' clocks matter only for availability: an honest request is
 * refused when the database's clock is ahead of its server's by more than the filter's clock
 * skew. A call returns true only once its row is committed.
 *
 * <p><b>Group commit.</b> Calls that arrive together on one server share one statement and one
 * commit: batches of up to {@value #MAX_BATCH} nonces, in ascending order of their keys, so that
 * the batches of several servers lock rows in one order and never deadlock. No call waits for
 * others to join it, nor for a batch ahead while the store has a connection free: a call that
 * finds fewer batches in the database than the store's connections less one starts one at once;
 * else it joins the next batch, which holds whatever arrives while those are written. So a quiet
 * server commits each call alone, as a store without batches would, and a busy one commits
 * together the calls that arrive while its commits are in flight. Each call gets its own answer,
 * as if it had called alone (of two calls for one nonce in one batch, exactly one is true). A
 * batch that fails fails each of its calls. A key whose row the statement sees is a replay, and
 * is passed over without waiting on the row's locks (a row that another transaction deletes or
 * holds delays no batch); a batch waits only on a key that another transaction inserted and has
 * not committed, up to its lock timeout, and is then tried again in halves with a lock timeout of
 * {@value #RETRY_LOCK_MILLIS} ms, so that its other nonces pass and only that key fails; for the
 * query timeout after that, batches that hold the key go straight to the retries.
 *
 * <p><b>The table.</b> Its key is the SHA-256 of the nonce's UTF-8 bytes, so a row has a fixed
 * size and any nonce (of any length, with any character) fits. {@link #prepare} creates the table
 * and its index when the table is absent, or checks them and the privileges the store needs
 * (SELECT, INSERT and DELETE on the table); when it cannot, its IOException gives the statements
 * to run ({@link #ddl} gives them too, for schemas managed by hand). The first call that reaches
 * the database does the same when prepare did not, and again after a call finds the table gone.
 *
 * <p><b>Purging</b> runs on a thread of the store's own, every {@value #PURGE_EVERY_SECONDS}
 * seconds (the first time at a random point of that, so that the servers of a fleet take turns),
 * whether or not requests come, so that no request pays for it and no backlog builds up while the
 * servers are idle. Each statement deletes up to {@value #PURGE_LIMIT} rows that expired more than
 * the grace ago, oldest first, and the purge goes on while a statement finds a full batch; one
 * server purges a table at a time (an advisory lock), and a purge's commit does not wait for the
 * disk. Servers whose windows differ share a table safely: each declares in the table the
 * retention its calls give ({@link #firstUse(String, long, long)}, which the signature check
 * calls), and every purge keeps rows longer by the longest declared retention minus the shortest
 * ({@link FleetRetention}). In the layout of rows (the default) rows are purged one by one;
 * the partitioned layout ({@link Layout#PARTITIONS}) keys each nonce by
 * its signed time too, which every copy shares, and drops whole partitions of signed time.
 *
 * <p><b>Failing closed, and fast.</b> Every failure becomes an {@link IOException} (with the
 * {@link SQLException} as its cause), and then nothing was recorded or the call's outcome is
 * unknown; a call never returns true without a committed row. Each call waits at most the query
 * timeout plus a quarter of a second for its answer. Each statement has a {@code
 * statement_timeout} of the query timeout and a {@code lock_timeout} of a quarter of it (at most
 * half a second), set by the store for its own transaction, and while the store uses a connection,
 * the connection's network timeout is the query timeout plus one second, so that a database that
 * stops answering mid-statement fails the call too. After {@value #FAILURES_BEFORE_FAILING_FAST}
 * failures in a row that say the database cannot be reached (no connection, a broken one, no
 * answer in time), calls fail at once, while the store's own thread probes the database every
 * {@value #PROBE_EVERY_MILLIS} ms and lets calls through again as soon as it answers. The time
 * to obtain a connection is the {@link DataSource}'s: its driver's and pool's timeouts
 * (docs/nonce-store.md, "Timeouts", recommends each). The store sends no cancel request of its
 * own: the database ends its statements itself. Each batch takes a connection
 * from the data source and closes it before it answers, so when the database returns, the next
 * batch with a good connection passes.
 *
 * <p>It holds no connection between batches and uses at most its {@code connections} at once
 * (default {@value #DEFAULT_CONNECTIONS}): one less for its batches, and one for a purge or a
 * probe (and {@link #prepare}, at start, one more). Give it a pool of that size: connections the
 * pool keeps beyond it are never used by the store. Its threads are daemon threads, started by the
 * first call or by {@link #prepare}; {@link #close} stops them (close the store when the
 * application stops). It is safe for use from any number of threads.
 */
public final class JdbcNonceStore implements NonceStore, AutoCloseable {
    /** The table a store uses when none is named. */
    public static final String DEFAULT_TABLE = "ruxo_nonces";

    /** How the store keeps its rows. */
    public enum Layout {
        /**
         * One table keyed by the nonce, expired rows deleted by the purge (the layout of every
         * earlier version; its tables keep working as they are).
         */
        ROWS,
        /**
         * A table partitioned by the requests' signed time, keyed by the nonce and the signed
         * time, each partition dropped whole once every nonce in it has expired for every server
         * that shares the table: a flat size, and no rows to vacuum. Its calls must give the
         * signed time ({@link JdbcNonceStore#firstUse(String, long, long)}, as the signature check
         * does); the store's role must own the table (it attaches and drops partitions);
         * PostgreSQL 14 or later; a table name of at most 40 characters.
         */
        PARTITIONS
    }

    /** The query timeout a store uses when none is given. */
    public static final Duration DEFAULT_QUERY_TIMEOUT = Duration.ofSeconds(2);

    /**
     * The longest table name accepted: the index's name adds 11 characters ({@code
     * _expires_at}) and PostgreSQL keeps 63.
     */
    public static final int MAX_TABLE_NAME_LENGTH = 52;

    /** The longest query timeout accepted. */
    public static final Duration MAX_QUERY_TIMEOUT = Duration.ofMinutes(10);

    /**
     * The most connections a store uses at once when not told otherwise: four for its batches and
     * one for its purge.
     */
    public static final int DEFAULT_CONNECTIONS = 5;
    /** The most connections a store may be told to use. */
    public static final int MAX_CONNECTIONS = 1000;
    /** The most nonces in one batch. */
    static final int MAX_BATCH = 256;
    /** Seconds of signed time in one partition, in the partitioned layout. */
    static final int PARTITION_SECONDS = 60;
    /** Seconds between two purges of one store. */
    static final int PURGE_EVERY_SECONDS = 5;
    /** The most rows one purge statement deletes. */
    static final int PURGE_LIMIT = 5000;
    /** Failures in a row, each saying that the database cannot be reached, before calls fail at once. */
    static final int FAILURES_BEFORE_FAILING_FAST = 3;
    /** Milliseconds between two probes of a database that cannot be reached. */
    static final int PROBE_EVERY_MILLIS = 250;
    /**
     * The lock timeout of the statements that retry parts of a batch whose lock wait ran out: a
     * row that another transaction held all through the batch's wait is given up at once.
     */
    static final int RETRY_LOCK_MILLIS = 1;

    private static final Logger LOG = Logger.getLogger(JdbcNonceStore.class.getName());

    /** A name that means the same quoted or not: lower-case letters, digits and underscores. */
    private static final Pattern PLAIN_IDENTIFIER = Pattern.compile("[a-z_][a-z0-9_]*");

    /** Runs the driver's abort of a timed-out connection on the thread that noticed it. */
    private static final Executor ON_CALLING_THREAD = Runnable::run;

    private static final String UNDEFINED_TABLE = "42P01";
    /** A lock wait that ran out, or a deadlock: the statement did nothing and may be tried again. */
    private static final Set<String> LOCK_GIVEN_UP = Set.of("55P03", "40P01");

    /**
     * The bounds of a store, all in milliseconds, derived from its query timeout; tests shorten
     * some of them.
     */
    static final class Timing {
        final long statementMillis;
        final long lockMillis;
        final long answerWithinMillis;
        final long networkMillis;
        final long graceMillis;
        final long purgeEveryMillis;
        final long probeEveryMillis;
        /** The stretch of signed time that one partition holds, in the partitioned layout. */
        final long partitionMillis;

        private Timing(long statementMillis, long lockMillis, long answerWithinMillis, long networkMillis,
                long graceMillis, long purgeEveryMillis, long probeEveryMillis) {
            this(statementMillis, lockMillis, answerWithinMillis, networkMillis, graceMillis, purgeEveryMillis,
                    probeEveryMillis, PARTITION_SECONDS * 1000L);
        }

        private Timing(long statementMillis, long lockMillis, long answerWithinMillis, long networkMillis,
                long graceMillis, long purgeEveryMillis, long probeEveryMillis, long partitionMillis) {
            this.partitionMillis = partitionMillis;
            this.statementMillis = statementMillis;
            this.lockMillis = lockMillis;
            this.answerWithinMillis = answerWithinMillis;
            this.networkMillis = networkMillis;
            this.graceMillis = graceMillis;
            this.purgeEveryMillis = purgeEveryMillis;
            this.probeEveryMillis = probeEveryMillis;
        }

        static Timing of(long queryMillis) {
            final long network = queryMillis + 1000;
            return new Timing(queryMillis, Math.max(1, Math.min(queryMillis / 4, 500)), queryMillis + 250, network,
                    network + 30_000, PURGE_EVERY_SECONDS * 1000L, PROBE_EVERY_MILLIS);
        }

        /**
         * The same, with another purge grace and interval. The grace must exceed the longest
         * answer the store trusts, the network timeout, or an insert could land after a purge.
         */
        Timing purging(long graceMillis, long purgeEveryMillis) {
            if (graceMillis <= networkMillis) throw new IllegalArgumentException("the grace must exceed " + networkMillis);
            return new Timing(statementMillis, lockMillis, answerWithinMillis, networkMillis, graceMillis,
                    purgeEveryMillis, probeEveryMillis, partitionMillis);
        }

        /** The same, with partitions of another stretch of signed time. */
        Timing partitioning(long partitionMillis) {
            return new Timing(statementMillis, lockMillis, answerWithinMillis, networkMillis, graceMillis,
                    purgeEveryMillis, probeEveryMillis, partitionMillis);
        }

        /** The same, with another lock timeout. */
        Timing lockWaits(long lockMillis) {
            return new Timing(statementMillis, lockMillis, answerWithinMillis, networkMillis, graceMillis,
                    purgeEveryMillis, probeEveryMillis, partitionMillis);
        }
    }

    private final DataSource dataSource;
    private final NonceTable table;
    private final Timing timing;
    private final String recordSql;
    /** The same, with the lock timeout of a retry: {@value #RETRY_LOCK_MILLIS} ms. */
    private final String retrySql;
    private final String purgeSql;
    private final String declareSql;
    /** The partitioned layout's table, or null for the layout of rows. */
    private final NoncePartitions partitions;
    private final FleetRetention retention = new FleetRetention();
    private final HeldKeys held = new HeldKeys();
    private final String label;
    private final FailFast failFast;
    private final GroupCommit batches;
    private final int connections;

    private final Object preparing = new Object();
    private volatile boolean tableReady;
    private ScheduledThreadPoolExecutor upkeep; // guarded by this
    private boolean closed; // guarded by this
    /** The upkeep thread runs and the store is open: the calls' fast path. */
    private volatile boolean running;
    /** The last purge failed (touched by the upkeep thread alone). */
    private boolean purgeFailing;

    /**
     * A store in table {@value #DEFAULT_TABLE} with the default query timeout.
     *
     * @param dataSource where the table is, e.g. a pool
     * @throws NullPointerException when {@code dataSource} is null
     */
    public JdbcNonceStore(DataSource dataSource) {
        this(dataSource, DEFAULT_TABLE, DEFAULT_QUERY_TIMEOUT);
    }

    /**
     * A store in table {@code tableName} with the default query timeout.
     *
     * @param dataSource where the table is, e.g. a pool
     * @param tableName the table, as {@link #JdbcNonceStore(DataSource, String, Duration)} says
     * @throws NullPointerException when an argument is null
     * @throws IllegalArgumentException when {@code tableName} is not a plain identifier (see
     *     {@link #JdbcNonceStore(DataSource, String, Duration)})
     */
    public JdbcNonceStore(DataSource dataSource, String tableName) {
        this(dataSource, tableName, DEFAULT_QUERY_TIMEOUT);
    }

    /**
     * A store in table {@code tableName} of the data source's default schema (its {@code
     * search_path}), each statement bounded by {@code queryTimeout}. Nothing touches the database
     * before {@link #prepare} or the first call.
     *
     * @param dataSource where the table is, e.g. a pool
     * @param tableName 1 to {@value #MAX_TABLE_NAME_LENGTH} characters, each a lower-case ASCII
     *     letter, a digit or {@code _}, not starting with a digit; it is always quoted in SQL, so
     *     reserved words are fine too
     * @param queryTimeout more than zero and at most {@link #MAX_QUERY_TIMEOUT}, rounded up to
     *     whole milliseconds: how long the database may take over a statement; a call waits at
     *     most a quarter of a second longer for its answer
     * @throws NullPointerException when an argument is null
     * @throws IllegalArgumentException when {@code tableName} or {@code queryTimeout} is out of
     *     range; the message quotes no part of the name
     */
    public JdbcNonceStore(DataSource dataSource, String tableName, Duration queryTimeout) {
        this(dataSource, tableName, queryTimeout, DEFAULT_CONNECTIONS);
    }

    /**
     * As {@link #JdbcNonceStore(DataSource, String, Duration)}, using at most {@code connections}
     * of the data source's connections at once: {@code connections - 1} batches at once, and one
     * connection for the purge or a probe. Make the pool that size: the store then starts a batch
     * for a call at once whenever one of its connections is free.
     *
     * @param dataSource where the table is, e.g. a pool
     * @param tableName the table, as {@link #JdbcNonceStore(DataSource, String, Duration)} says
     * @param queryTimeout as {@link #JdbcNonceStore(DataSource, String, Duration)} says
     * @param connections 2 to {@value #MAX_CONNECTIONS}
     * @throws IllegalArgumentException as that constructor, or when {@code connections} is out of
     *     range
     */
    public JdbcNonceStore(DataSource dataSource, String tableName, Duration queryTimeout, int connections) {
        this(dataSource, tableName, Timing.of(checkQueryTimeout(Objects.requireNonNull(queryTimeout, "queryTimeout"))),
                connections);
    }

    JdbcNonceStore(DataSource dataSource, String tableName, Timing timing) {
        this(dataSource, tableName, timing, DEFAULT_CONNECTIONS);
    }

    /**
     * As {@link #JdbcNonceStore(DataSource, String, Duration, int)}, in {@code layout}.
     *
     * @param dataSource where the table is, e.g. a pool
     * @param tableName the table, as {@link #JdbcNonceStore(DataSource, String, Duration)} says
     * @param queryTimeout as {@link #JdbcNonceStore(DataSource, String, Duration)} says
     * @param connections 2 to {@value #MAX_CONNECTIONS}
     * @param layout how the store keeps its rows
     * @throws IllegalArgumentException as that constructor, or for {@link Layout#PARTITIONS} a
     *     table name longer than 40 characters
     */
    public JdbcNonceStore(DataSource dataSource, String tableName, Duration queryTimeout, int connections,
            Layout layout) {
        this(dataSource, tableName, Timing.of(checkQueryTimeout(Objects.requireNonNull(queryTimeout, "queryTimeout"))),
                connections, layout);
    }

    JdbcNonceStore(DataSource dataSource, String tableName, Timing timing, int connections) {
        this(dataSource, tableName, timing, connections, Layout.ROWS);
    }

    JdbcNonceStore(DataSource dataSource, String tableName, Timing timing, int connections, Layout layout) {
        if (connections < 2 || connections > MAX_CONNECTIONS) {
            throw new IllegalArgumentException("connections must be from 2 to " + MAX_CONNECTIONS + ", not " + connections);
        }
        this.dataSource = Objects.requireNonNull(dataSource, "dataSource");
        this.table = new NonceTable(checkTableName(Objects.requireNonNull(tableName, "tableName")));
        this.timing = timing;
        if (Objects.requireNonNull(layout, "layout") == Layout.PARTITIONS) {
            if (tableName.length() > NoncePartitions.MAX_TABLE_NAME_LENGTH) {
                throw new IllegalArgumentException("the partitioned layout's table name must be at most "
                        + NoncePartitions.MAX_TABLE_NAME_LENGTH + " characters");
            }
            this.partitions = new NoncePartitions(tableName, timing.partitionMillis);
            this.recordSql = partitions.recordSql(NonceTable.bounds(timing.statementMillis, timing.lockMillis, true));
            this.retrySql = partitions.recordSql(NonceTable.bounds(timing.statementMillis,
                    Math.min(RETRY_LOCK_MILLIS, timing.lockMillis), true));
            this.declareSql = table.declarePartitionedSql(timing.statementMillis, timing.lockMillis);
        } else {
            this.partitions = null;
            this.recordSql = table.recordSql(timing.statementMillis, timing.lockMillis);
            this.retrySql = table.recordSql(timing.statementMillis, Math.min(RETRY_LOCK_MILLIS, timing.lockMillis));
            this.declareSql = table.declareSql(timing.statementMillis, timing.lockMillis);
        }
        this.purgeSql = table.purgeSql(timing.statementMillis, timing.lockMillis, timing.graceMillis, PURGE_LIMIT);
        this.label = "nonce store (table " + tableName + ")";
        this.failFast = new FailFast(label, FAILURES_BEFORE_FAILING_FAST);
        this.connections = connections;
        this.batches = new GroupCommit(new Recorder(), "ruxo-nonces-" + tableName, connections - 1, MAX_BATCH,
                TimeUnit.MILLISECONDS.toNanos(timing.answerWithinMillis));
    }

    /**
     * The statements that create table {@code tableName} and its index when they are absent,
     * each ending with a semicolon and a newline: what the store runs, for teams that create
     * schemas themselves.
     *
     * @param tableName the table, as {@link #JdbcNonceStore(DataSource, String, Duration)} says
     * @return the statements, as text
     * @throws NullPointerException when {@code tableName} is null
     * @throws IllegalArgumentException when {@code tableName} is not a plain identifier
     */
    public static String ddl(String tableName) {
        return String.join(";\n", NonceTable.ddl(checkTableName(Objects.requireNonNull(tableName, "tableName"))))
                + ";\n";
    }

    /**
     * The table's name.
     *
     * @return the name, as given
     */
    public String tableName() {
        return table.name;
    }

    /**
     * The most connections the store uses at once: the size its pool should have.
     *
     * @return the number of connections given, or {@link #DEFAULT_CONNECTIONS}
     */
    public int connections() {
        return connections;
    }

    /**
     * How long after its expiry a row is kept, by the database's clock: the query timeout plus 31
     * seconds. It exceeds the longest answer the store trusts (the query timeout plus a second),
     * so a purge never deletes a row that an insert still running could have found, and it leaves
     * room for the database's clock to be set back by up to 30 seconds.
     *
     * @return the grace
     */
    public Duration purgeGrace() {
        return Duration.ofMillis(timing.graceMillis);
    }

    /**
     * Creates the table and its index when the table is absent, or checks that the store's role
     * holds SELECT, INSERT and DELETE on it, that it has its index, and that the store's
     * statement runs on it; starts the store's purge. A database that cannot be reached is no
     * failure: the store logs a warning, its calls fail at once (503) until its probe reaches
     * the database, and the first call that reaches it prepares the table.
     *
     * @throws IOException when the table cannot serve: the message gives the statements to run
     *     as the schema's or the table's owner (the DDL, the GRANT); or when the database fails
     *     otherwise than by being unreachable or slow
     */
    @Override
    public void prepare() throws IOException {
        startUpkeep();
        final Connection connection;
        try {
            connection = dataSource.getConnection();
        } catch (SQLException e) {
            unreachableAtStart(e);
            return;
        }
        try {
            final int networkTimeout = boundNetworkTime(connection);
            try {
                prepareTable(connection);
            } finally {
                restoreNetworkTime(connection, networkTimeout);
            }
        } catch (NonceTable.Unfit e) {
            throw new IOException(e.getMessage(), e);
        } catch (SQLException e) {
            NonceTable.rollBackQuietly(connection, e);
            if (UNDEFINED_TABLE.equals(e.getSQLState())) tableLost();
            if (!FailFast.meansUnreachable(e, false) && !timedOut(e)) throw failure(e);
            unreachableAtStart(e);
        } finally {
            closeQuietly(connection);
        }
    }

    /**
     * Records the first use of {@code nonce} until {@code expiresAtMillis}, across every server
     * that shares the table.
     *
     * @return true when this call recorded the nonce and the record is committed; false when the
     *     nonce is recorded already, or when {@code expiresAtMillis} has passed by the database's
     *     clock
     * @throws NullPointerException when {@code nonce} is null
     * @throws IOException when the database fails, does not answer in time, or has not been
     *     reachable lately; the nonce may or may not be recorded, and the caller must act on
     *     nothing
     */
    @Override
    public boolean firstUse(String nonce, long expiresAtMillis) throws IOException {
        if (partitions != null) {
            throw new IllegalStateException("the partitioned layout keys each nonce by its signed time: call"
                    + " firstUse(nonce, signedAtMillis, expiresAtMillis)");
        }
        return firstUseOf(nonce, expiresAtMillis, 0);
    }

    /**
     * As {@link #firstUse(String, long)}, for a server whose retention is {@code expiresAtMillis
     * - signedAtMillis}: before the first batch with a retention new to it, the store declares it
     * in the table, and from then on its purge, like that of every server that shares the table,
     * keeps each row past its expiry by the longest declared retention minus the shortest, so that
     * no nonce is forgotten while a copy of its request could pass on any of them. A call of a
     * retention longer than every one declared before (or than 32 s) is refused when its signed
     * time is before the declaration's moment minus the shortest of them (or 32 s): only those
     * could be copies of requests whose rows a purge deleted before. A declared retention stays
     * in the table: see the server guide for withdrawing one.
     *
     * @throws IllegalArgumentException unless the expiry is more than zero and at most two days
     *     after the signed time
     */
    @Override
    public boolean firstUse(String nonce, long signedAtMillis, long expiresAtMillis) throws IOException {
        return firstUseOf(nonce, expiresAtMillis, FleetRetention.check(signedAtMillis, expiresAtMillis));
    }

    private boolean firstUseOf(String nonce, long expiresAtMillis, long retentionMillis) throws IOException {
        final byte[] key = sha256(Objects.requireNonNull(nonce, "nonce"));
        if (!running) startUpkeep();
        failFast.check();
        return batches.firstUse(key, expiresAtMillis, retentionMillis);
    }

    /**
     * Stops the purge and probe, and returns once their thread has ended (waiting at most the
     * network timeout for a purge under way), so that a container that checks for threads left
     * running right after an undeployment finds none; stops the batches' threads (each after its
     * current work). Calls waiting for an answer, and every later call, fail with IOException.
     */
    @Override
    public void close() {
        final ScheduledThreadPoolExecutor stopping;
        synchronized (this) {
            closed = true;
            running = false;
            stopping = upkeep;
            upkeep = null;
        }
        if (stopping != null) {
            stopping.shutdownNow();
            try {
                stopping.awaitTermination(timing.networkMillis, TimeUnit.MILLISECONDS);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }
        batches.close();
    }

    /** True while calls fail at once, the database having been unreachable. */
    boolean failingFast() {
        return failFast.away();
    }

    @Override
    public String toString() {
        return "JdbcNonceStore[table=" + table.name + ", queryTimeout=" + timing.statementMillis + "ms, connections="
                + connections + "]";
    }

    // ---- Batches -----------------------------------------------------------------------------

    /** Writes the batches of {@link GroupCommit}, one statement each. */
    private final class Recorder implements GroupCommit.Writer {
        @Override
        public void write(GroupCommit.Batch batch) throws IOException {
            failFast.check();
            final Connection connection;
            try {
                connection = dataSource.getConnection();
            } catch (SQLException e) {
                failFast.unreachable(NonceTable.describe(e));
                throw failure(e);
            }
            try {
                final int networkTimeout = boundNetworkTime(connection);
                try {
                    prepareTable(connection);
                    if (batch.size() > 0) declareRetentions(connection, batch.retentionMillis);
                    if (partitions != null) partitions.ensureFor(connection, signedTimes(batch), timing.lockMillis);
                    recordAll(connection, batch);
                    failFast.reached();
                } finally {
                    restoreNetworkTime(connection, networkTimeout);
                }
            } catch (SQLException e) {
                NonceTable.rollBackQuietly(connection, e);
                if (UNDEFINED_TABLE.equals(e.getSQLState())) tableLost();
                if (FailFast.meansUnreachable(e, false)) failFast.unreachable(NonceTable.describe(e));
                throw failure(e);
            } catch (NonceTable.Unfit e) {
                throw new IOException(e.getMessage(), e);
            } catch (UntrustedAnswer e) {
                failFast.unreachable(e.getMessage());
                throw new IOException(label + ": " + e.getMessage());
            } finally {
                closeQuietly(connection);
            }
        }

        @Override
        public void unanswered() {
            failFast.unreachable("no answer within " + timing.answerWithinMillis + " ms");
        }
    }

    /** An answer that came too late to rule out a purge in between. */
    private static final class UntrustedAnswer extends Exception {
        private static final long serialVersionUID = 1L;

        UntrustedAnswer(String message) {
            super(message);
        }
    }

    /**
     * Records the batch in one statement. When that statement gave up a lock wait (a key of the
     * batch is held by another transaction's insert that has not ended) it did nothing, and the
     * batch is tried again in halves, a half that gives up a lock wait in halves again, with a
     * lock timeout of {@value #RETRY_LOCK_MILLIS} ms: the other nonces pass in a few statements,
     * waiting no more, and only a nonce whose own key is held fails.
     */
    private void recordAll(Connection connection, GroupCommit.Batch batch)
            throws SQLException, UntrustedAnswer {
        if (held.holdsAny(batch.keys, System.nanoTime())) {
            // A key found held a moment ago: no second wait for it.
            retry(connection, batch, 0, batch.size());
            return;
        }
        try {
            record(connection, recordSql, batch, 0, batch.size());
        } catch (SQLException e) {
            if (!LOCK_GIVEN_UP.contains(e.getSQLState())) throw e;
            if (batch.size() == 1) {
                holdsOn(batch.keys[0]);
                throw e;
            }
            NonceTable.rollBackQuietly(connection, e);
            final int middle = batch.size() / 2;
            retry(connection, batch, 0, middle);
            retry(connection, batch, middle, batch.size());
        }
    }

    /** Remembers {@code key} as held by another transaction, for the query timeout. */
    private void holdsOn(byte[] key) {
        held.add(key, System.nanoTime() + TimeUnit.MILLISECONDS.toNanos(timing.statementMillis));
    }

    private void retry(Connection connection, GroupCommit.Batch batch, int from, int to)
            throws SQLException, UntrustedAnswer {
        try {
            record(connection, retrySql, batch, from, to);
        } catch (SQLException e) {
            if (!LOCK_GIVEN_UP.contains(e.getSQLState())) throw e;
            NonceTable.rollBackQuietly(connection, e);
            if (to - from == 1) {
                batch.failed[from] = failure(e);
                holdsOn(batch.keys[from]);
            } else {
                final int middle = (from + to) / 2;
                retry(connection, batch, from, middle);
                retry(connection, batch, middle, to);
            }
        }
    }

    /**
     * Records keys {@code from} to {@code to} of the batch, and commits. An answer that took
     * longer than the network timeout is not trusted: a purge may have run since the guard was
     * evaluated.
     */
    private void record(Connection connection, String sql, GroupCommit.Batch batch, int from, int to)
            throws SQLException, UntrustedAnswer {
        final byte[][] keys = Arrays.copyOfRange(batch.keys, from, to);
        final boolean[] recorded = new boolean[keys.length];
        final boolean autoCommit = connection.getAutoCommit();
        try (PreparedStatement insert = connection.prepareStatement(sql)) {
            insert.setObject(1, keys);
            insert.setObject(2, Arrays.copyOfRange(batch.expiresAtMillis, from, to));
            final long[] least = new long[keys.length];
            for (int i = 0; i < least.length; ++i) least[i] = retention.leastExpiryMillis(batch.retentionMillis[from + i]);
            insert.setObject(3, least);
            if (partitions != null) insert.setObject(4, Arrays.copyOfRange(batch.retentionMillis, from, to));
            final long started = System.nanoTime();
            insert.execute(); // the bounds' SELECT, then the insert's keys
            if (!insert.getMoreResults()) throw new SQLException("the insert returned no result set");
            try (ResultSet result = insert.getResultSet()) {
                while (result.next()) {
                    final int i = Arrays.binarySearch(keys, result.getBytes(1), Arrays::compareUnsigned);
                    if (i < 0) throw new SQLException("the insert returned a key it was not given");
                    recorded[i] = true;
                }
            }
            final long millis = TimeUnit.NANOSECONDS.toMillis(System.nanoTime() - started);
            if (millis > timing.networkMillis) {
                if (!autoCommit) connection.rollback();
                throw new UntrustedAnswer("the database answered after " + millis + " ms, later than the "
                        + timing.networkMillis + " ms the store trusts");
            }
        }
        if (!autoCommit) connection.commit();
        System.arraycopy(recorded, 0, batch.recorded, from, recorded.length);
    }

    /** Prepares the table once (again after it was found gone). */
    private void prepareTable(Connection connection) throws SQLException, NonceTable.Unfit {
        if (tableReady) return;
        synchronized (preparing) {
            if (tableReady) return;
            if (partitions != null) partitions.prepare(connection); else table.prepare(connection, recordSql);
            tableReady = true;
        }
    }

    /** The signed times of a batch's calls. */
    private static long[] signedTimes(GroupCommit.Batch batch) {
        final long[] signed = new long[batch.size()];
        for (int i = 0; i < signed.length; ++i) signed[i] = batch.expiresAtMillis[i] - batch.retentionMillis[i];
        return signed;
    }

    /** Declares in the table the retentions of a batch that are new to it. */
    private void declareRetentions(Connection connection, long[] retentions) throws SQLException {
        for (long r : retentions) {
            if (retention.pending(r)) {
                retention.write(connection, retentions, declareSql, table.name);
                return;
            }
        }
    }

    /** A table dropped under the store (or a database replaced by an empty one) is prepared again. */
    private void tableLost() {
        tableReady = false;
        retention.tableLost();
        if (partitions != null) partitions.tableLost();
    }

    // ---- The store's own thread: purging and probing -------------------------------------------

    private synchronized void startUpkeep() throws IOException {
        if (closed) throw new IOException(label + " is closed");
        if (upkeep != null) return;
        upkeep = new ScheduledThreadPoolExecutor(1, work -> {
            final Thread thread = new Thread(work, "ruxo-nonces-" + table.name + "-upkeep");
            thread.setDaemon(true);
            return thread;
        });
        upkeep.setExecuteExistingDelayedTasksAfterShutdownPolicy(false);
        upkeep.scheduleWithFixedDelay(this::purge,
                ThreadLocalRandom.current().nextLong(timing.purgeEveryMillis), timing.purgeEveryMillis,
                TimeUnit.MILLISECONDS);
        upkeep.scheduleWithFixedDelay(this::probe, timing.probeEveryMillis, timing.probeEveryMillis,
                TimeUnit.MILLISECONDS);
        running = true;
    }

    /** Deletes expired rows, a statement at a time, until a statement finds fewer than a full batch. */
    private void purge() {
        if (failFast.away() || !tableReady) return;
        try (Connection connection = dataSource.getConnection()) {
            final int networkTimeout = boundNetworkTime(connection);
            if (partitions != null) {
                try {
                    // The partitions that honest requests will need soon, and the drop of expired ones.
                    final long now = System.currentTimeMillis();
                    partitions.ensure(connection, now - timing.partitionMillis, now + 2 * timing.partitionMillis,
                            timing.lockMillis);
                    partitions.dropExpired(connection, timing.graceMillis, timing.lockMillis);
                } catch (SQLException e) {
                    NonceTable.rollBackQuietly(connection, e);
                    throw e;
                } finally {
                    restoreNetworkTime(connection, networkTimeout);
                }
                if (purgeFailing) LOG.log(Level.INFO, label + ": the purge works again");
                purgeFailing = false;
                return;
            }
            try (PreparedStatement delete = connection.prepareStatement(purgeSql)) {
                int deleted;
                do {
                    delete.setString(1, table.name);
                    delete.execute(); // the bounds, the lock, then the delete
                    delete.getMoreResults();
                    delete.getMoreResults();
                    deleted = delete.getUpdateCount();
                    if (!connection.getAutoCommit()) connection.commit();
                } while (deleted >= PURGE_LIMIT && !Thread.currentThread().isInterrupted());
            } catch (SQLException e) {
                NonceTable.rollBackQuietly(connection, e);
                throw e;
            } finally {
                restoreNetworkTime(connection, networkTimeout);
            }
            if (purgeFailing) LOG.log(Level.INFO, label + ": the purge works again");
            purgeFailing = false;
        } catch (SQLException e) {
            if (UNDEFINED_TABLE.equals(e.getSQLState())) tableLost();
            if (FailFast.meansUnreachable(e, false)) failFast.unreachable(NonceTable.describe(e));
            purgeFailed(NonceTable.describe(e), null);
        } catch (RuntimeException e) {
            purgeFailed(e.toString(), e);
        }
    }

    /** Logs the first failure of the purge at WARNING and those after it, until one works, at FINE. */
    private void purgeFailed(String why, Throwable e) {
        LOG.log(purgeFailing ? Level.FINE : Level.WARNING, label + ": the purge failed (it is tried again in "
                + timing.purgeEveryMillis + " ms): " + why, e);
        purgeFailing = true;
    }

    /** While the database counts as unreachable: lets calls through once it answers. */
    private void probe() {
        if (!failFast.away()) return;
        try (Connection connection = dataSource.getConnection()) {
            final int networkTimeout = boundNetworkTime(connection);
            try (Statement statement = connection.createStatement()) {
                statement.execute("SELECT 1");
            } finally {
                restoreNetworkTime(connection, networkTimeout);
            }
            failFast.reached();
        } catch (SQLException | RuntimeException e) {
            // Still away; the next probe tries again.
        }
    }

    private void unreachableAtStart(SQLException e) {
        LOG.log(Level.WARNING, label + ": the database cannot be reached at start (" + NonceTable.describe(e)
                + "); requests are refused with 503 until it can be, and the table is prepared by the first call"
                + " that reaches it");
        failFast.awayFromStart(NonceTable.describe(e));
    }

    // ---- Connections and timeouts ------------------------------------------------------------

    /**
     * Lowers the connection's network timeout to this store's bound (keeping a lower one) and
     * returns the one to restore, or -1 when the driver has none.
     */
    private int boundNetworkTime(Connection connection) throws SQLException {
        final int previous;
        try {
            previous = connection.getNetworkTimeout();
        } catch (SQLFeatureNotSupportedException e) {
            return -1;
        }
        if (previous == 0 || previous > timing.networkMillis) {
            connection.setNetworkTimeout(ON_CALLING_THREAD, (int) timing.networkMillis);
        }
        return previous;
    }

    /**
     * Gives a pooled connection its own network timeout back. A connection that cannot take it
     * is broken, and closing it next reports that to its pool; the call's outcome stands.
     */
    private void restoreNetworkTime(Connection connection, int previous) {
        if (previous < 0 || (previous != 0 && previous <= timing.networkMillis)) return;
        try {
            if (!connection.isClosed()) connection.setNetworkTimeout(ON_CALLING_THREAD, previous);
        } catch (SQLException e) {
            // Nothing to restore on a connection that is gone.
        }
    }

    private static void closeQuietly(Connection connection) {
        try {
            connection.close();
        } catch (SQLException e) {
            // A connection that cannot be closed is the pool's to drop.
        }
    }

    private static boolean timedOut(SQLException e) {
        return "57014".equals(e.getSQLState()) || LOCK_GIVEN_UP.contains(e.getSQLState());
    }

    private IOException failure(SQLException e) {
        return new IOException(label + ": the database failed: " + NonceTable.describe(e), e);
    }

    // ---- Arguments ---------------------------------------------------------------------------

    private static String checkTableName(String name) {
        if (name.isEmpty() || name.length() > MAX_TABLE_NAME_LENGTH || !PLAIN_IDENTIFIER.matcher(name).matches()) {
            throw new IllegalArgumentException("table name must be 1 to " + MAX_TABLE_NAME_LENGTH
                    + " lower-case ASCII letters, digits or underscores, not starting with a digit");
        }
        return name;
    }

    private static long checkQueryTimeout(Duration timeout) {
        if (timeout.isNegative() || timeout.isZero() || timeout.compareTo(MAX_QUERY_TIMEOUT) > 0) {
            throw new IllegalArgumentException("query timeout must be more than zero and at most "
                    + MAX_QUERY_TIMEOUT.toMinutes() + " minutes");
        }
        return timeout.toMillis() + (timeout.toNanosPart() % 1_000_000 > 0 ? 1 : 0);
    }

    private static byte[] sha256(String nonce) {
        try {
            return MessageDigest.getInstance("SHA-256").digest(nonce.getBytes(StandardCharsets.UTF_8));
        } catch (NoSuchAlgorithmException e) {
            throw new IllegalStateException("every Java platform has SHA-256", e);
        }
    }
}
