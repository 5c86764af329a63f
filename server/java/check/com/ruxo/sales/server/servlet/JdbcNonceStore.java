package com.ruxo.sales.server.servlet;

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
import java.util.Objects;
import java.util.Set;
import java.util.concurrent.Executor;
import java.util.concurrent.atomic.AtomicLong;
import java.util.regex.Pattern;
import javax.sql.DataSource;

/**
 * A {@link NonceStore} in one table of a PostgreSQL database (9.6 or later), shared by every
 * server whose store names the same table: a nonce used on one server is refused on all of them.
 *
 * <p><b>First use.</b> One statement decides each call, and it cannot succeed twice for the same
 * nonce: an insert that, on a conflict with a row that has expired, takes that row over in the same
 * statement ({@code INSERT ... ON CONFLICT ... DO UPDATE ... WHERE expires_at < now}). Its row
 * count is 1 only for the one call that recorded the nonce, however many servers race. The call
 * returns true only once that statement is committed: with auto-commit on, when it completes;
 * with auto-commit off, after this store's own {@code commit()}. "Now" is this server's clock
 * ({@link System#currentTimeMillis()}), the clock the filter computed {@code expiresAtMillis} by.
 *
 * <p><b>The table.</b> Its key is the SHA-256 of the nonce's UTF-8 bytes, so a row has a fixed
 * size and any nonce (of any length, with any character) fits. A nonce expires when {@code
 * expires_at} (milliseconds since the epoch, UTC) is before now; until then it is refused. On its
 * first call the store creates the table and its index when the table is absent ({@link #ddl}
 * gives the statements, for schemas managed by hand; with the table present the store needs only
 * SELECT, INSERT, UPDATE and DELETE on it). It creates them again after a call finds the table
 * gone.
 *
 * <p><b>Purging.</b> Every {@value #PURGE_EVERY}th call first deletes up to {@value #PURGE_LIMIT}
 * expired rows (rows locked by another server's purge are skipped), and while a purge finds a
 * full batch, the next call purges again. Purging thus removes rows at least twice as fast as
 * calls add them, and the table holds the unexpired nonces plus at most about {@value
 * #PURGE_LIMIT} expired rows per server, except that rows whose expiries fall together (the
 * filter's are whole seconds, so a second's nonces expire at once) stay for the calls it takes
 * to reach and clear them.
 *
 * <p><b>Failing closed.</b> Every SQL failure, including a timeout, becomes an {@link
 * IOException} (with the {@link SQLException} as its cause), and then nothing was recorded or the
 * call's outcome is unknown; it never returns true without a committed row. Each statement has a
 * query timeout (2 seconds by default), and while the store uses a connection, the connection's
 * network timeout is at most the query timeout plus one second, so that a database that stops
 * answering mid-statement fails the call too. The time to obtain a connection is the {@link
 * DataSource}'s: set the driver's connect and login timeouts, or the pool's acquisition timeout,
 * as the server guide recommends. Each call takes its own connection from the data source and
 * closes it before returning, so when the database returns, the next call with a good connection
 * passes.
 *
 * <p>Instances hold no connection; their only state is a call counter and two flags (the table is
 * known to exist; a purge found a full batch). They are safe for use from any number of threads.
 */
public final class JdbcNonceStore implements NonceStore {
    /** The table a store uses when none is named. */
    public static final String DEFAULT_TABLE = "ruxo_nonces";

    /** The query timeout a store uses when none is given. */
    public static final Duration DEFAULT_QUERY_TIMEOUT = Duration.ofSeconds(2);

    /**
     * The longest table name accepted: the index's name adds 11 characters ({@code
     * _expires_at}) and PostgreSQL keeps 63.
     */
    public static final int MAX_TABLE_NAME_LENGTH = 52;

    /** The longest query timeout accepted. */
    public static final Duration MAX_QUERY_TIMEOUT = Duration.ofMinutes(10);

    /** Calls between two purges. */
    static final int PURGE_EVERY = 64;

    /** The most rows one purge deletes. */
    static final int PURGE_LIMIT = 2 * PURGE_EVERY;

    private static final String INDEX_SUFFIX = "_expires_at";

    /** A name that means the same quoted or not: lower-case letters, digits and underscores. */
    private static final Pattern PLAIN_IDENTIFIER = Pattern.compile("[a-z_][a-z0-9_]*");

    /** Runs the driver's abort of a timed-out connection on the thread that noticed it. */
    private static final Executor ON_CALLING_THREAD = Runnable::run;

    private final DataSource dataSource;
    private final String tableName;
    private final int queryTimeoutSeconds;
    private final int networkTimeoutMillis;
    private final String lookUpTableSql;
    private final String[] createTableSql;
    private final String purgeSql;
    private final String recordSql;

    private final AtomicLong calls = new AtomicLong();
    private final Object creating = new Object();
    private volatile boolean tableReady;
    private volatile boolean purgeBehind;

    /**
     * A store in table {@value #DEFAULT_TABLE} with the default query timeout.
     *
     * @throws NullPointerException when {@code dataSource} is null
     */
    public JdbcNonceStore(DataSource dataSource) {
        this(dataSource, DEFAULT_TABLE, DEFAULT_QUERY_TIMEOUT);
    }

    /**
     * A store in table {@code tableName} with the default query timeout.
     *
     * @throws NullPointerException when an argument is null
     * @throws IllegalArgumentException when {@code tableName} is not a plain identifier (see
     *     {@link #JdbcNonceStore(DataSource, String, Duration)})
     */
    public JdbcNonceStore(DataSource dataSource, String tableName) {
        this(dataSource, tableName, DEFAULT_QUERY_TIMEOUT);
    }

    /**
     * A store in table {@code tableName} of the data source's default schema (its {@code
     * search_path}), each statement bounded by {@code queryTimeout}. Nothing touches the
     * database before the first call.
     *
     * @param tableName 1 to {@value #MAX_TABLE_NAME_LENGTH} characters, each a lower-case ASCII
     *     letter, a digit or {@code _}, not starting with a digit; it is always quoted in SQL, so
     *     reserved words are fine too
     * @param queryTimeout more than zero and at most {@link #MAX_QUERY_TIMEOUT}; rounded up to
     *     whole seconds, since that is what JDBC takes
     * @throws NullPointerException when an argument is null
     * @throws IllegalArgumentException when {@code tableName} or {@code queryTimeout} is out of
     *     range; the message quotes no part of the name
     */
    public JdbcNonceStore(DataSource dataSource, String tableName, Duration queryTimeout) {
        this.dataSource = Objects.requireNonNull(dataSource, "dataSource");
        this.tableName = checkTableName(Objects.requireNonNull(tableName, "tableName"));
        this.queryTimeoutSeconds = checkQueryTimeout(Objects.requireNonNull(queryTimeout, "queryTimeout"));
        this.networkTimeoutMillis = (queryTimeoutSeconds + 1) * 1000;

        String table = '"' + this.tableName + '"';
        this.lookUpTableSql = "SELECT to_regclass(?) IS NOT NULL";
        this.createTableSql = ddlStatements(this.tableName);
        // The order makes the expiry index the plan even before the table has statistics: a
        // plain LIMIT plans as a scan of the whole table then, whose cost grows with it.
        this.purgeSql = "DELETE FROM " + table + " WHERE nonce_sha256 = ANY(ARRAY("
                + "SELECT nonce_sha256 FROM " + table + " WHERE expires_at < ? ORDER BY expires_at "
                + "LIMIT " + PURGE_LIMIT + " FOR UPDATE SKIP LOCKED))";
        this.recordSql = "INSERT INTO " + table + " AS n (nonce_sha256, expires_at) VALUES (?, ?) "
                + "ON CONFLICT (nonce_sha256) DO UPDATE SET expires_at = EXCLUDED.expires_at "
                + "WHERE n.expires_at < ?";
    }

    /**
     * The statements that create table {@code tableName} and its index when they are absent,
     * each ending with a semicolon and a newline: what the store runs, for teams that create
     * schemas themselves.
     *
     * @throws NullPointerException when {@code tableName} is null
     * @throws IllegalArgumentException when {@code tableName} is not a plain identifier
     */
    public static String ddl(String tableName) {
        return String.join(";\n", ddlStatements(checkTableName(Objects.requireNonNull(tableName, "tableName"))))
                + ";\n";
    }

    /** The table's name, as given. */
    public String tableName() {
        return tableName;
    }

    /**
     * Records the first use of {@code nonce} until {@code expiresAtMillis}, across every server
     * that shares the table. A nonce whose row has expired counts as unused, and exactly one
     * call takes it over.
     *
     * @return true when this call recorded the nonce and the record is committed; false when an
     *     unexpired record of it exists
     * @throws NullPointerException when {@code nonce} is null
     * @throws IOException when the database fails or does not answer in time; nothing this call
     *     tried is known to be recorded, and the caller must act on nothing
     */
    @Override
    public boolean firstUse(String nonce, long expiresAtMillis) throws IOException {
        byte[] key = sha256(Objects.requireNonNull(nonce, "nonce"));
        boolean purge = calls.incrementAndGet() % PURGE_EVERY == 0 || purgeBehind;
        try (Connection connection = dataSource.getConnection()) {
            int networkTimeout = boundNetworkTime(connection);
            try {
                if (!tableReady) createTableIfAbsent(connection);
                long now = System.currentTimeMillis();
                if (purge) purgeExpired(connection, now);
                return record(connection, key, expiresAtMillis, now);
            } catch (SQLException e) {
                rollBackQuietly(connection, e);
                throw e;
            } finally {
                restoreNetworkTime(connection, networkTimeout);
            }
        } catch (SQLException e) {
            // A table dropped under the store (or a database replaced by an empty one) is created
            // again on the next call.
            if (UNDEFINED_TABLE.equals(e.getSQLState())) tableReady = false;
            throw new IOException("nonce store (table " + tableName + "): the database failed: "
                    + describe(e), e);
        }
    }

    @Override
    public String toString() {
        return "JdbcNonceStore[table=" + tableName + ", queryTimeout=" + queryTimeoutSeconds + "s]";
    }

    // ---- The statements --------------------------------------------------------------------

    private static final String UNDEFINED_TABLE = "42P01";
    /** What PostgreSQL reports to the loser of a race to create the same table or index. */
    private static final Set<String> CREATED_BY_A_PEER = Set.of(
            "42P07", // duplicate_table
            "42710", // duplicate_object: the table's row type
            "23505"); // unique_violation in the catalog

    private static String[] ddlStatements(String tableName) {
        String table = '"' + tableName + '"';
        return new String[] {
            "CREATE TABLE IF NOT EXISTS " + table + " (\n"
                    + "    nonce_sha256 BYTEA PRIMARY KEY,\n"
                    + "    expires_at BIGINT NOT NULL\n"
                    + ")",
            "CREATE INDEX IF NOT EXISTS \"" + tableName + INDEX_SUFFIX + "\" ON " + table + " (expires_at)",
        };
    }

    /** Inserts the nonce or takes over its expired row; true when one row changed, committed. */
    private boolean record(Connection connection, byte[] key, long expiresAtMillis, long now)
            throws SQLException {
        int changed;
        try (PreparedStatement insert = prepare(connection, recordSql)) {
            insert.setBytes(1, key);
            insert.setLong(2, expiresAtMillis);
            insert.setLong(3, now);
            changed = insert.executeUpdate();
        }
        commit(connection);
        return changed == 1;
    }

    private void purgeExpired(Connection connection, long now) throws SQLException {
        int deleted;
        try (PreparedStatement delete = prepare(connection, purgeSql)) {
            delete.setLong(1, now);
            deleted = delete.executeUpdate();
        }
        commit(connection);
        purgeBehind = deleted >= PURGE_LIMIT;
    }

    /**
     * Creates the table and its index unless the table exists. A peer server that creates them
     * at the same moment makes PostgreSQL report a duplicate (of the table, of its row type or of
     * a catalog row); the table then exists and that is success.
     */
    private void createTableIfAbsent(Connection connection) throws SQLException {
        synchronized (creating) {
            if (tableReady) return;
            if (!tableExists(connection)) {
                try {
                    for (String sql : createTableSql) {
                        try (Statement statement = connection.createStatement()) {
                            statement.setQueryTimeout(queryTimeoutSeconds);
                            statement.execute(sql);
                        }
                    }
                    commit(connection);
                } catch (SQLException e) {
                    if (!CREATED_BY_A_PEER.contains(e.getSQLState())) throw e;
                    rollBackQuietly(connection, e);
                    if (!tableExists(connection)) throw e;
                }
            }
            tableReady = true;
        }
    }

    private boolean tableExists(Connection connection) throws SQLException {
        boolean exists;
        try (PreparedStatement lookUp = prepare(connection, lookUpTableSql)) {
            lookUp.setString(1, '"' + tableName + '"');
            try (ResultSet result = lookUp.executeQuery()) {
                exists = result.next() && result.getBoolean(1);
            }
        }
        commit(connection);
        return exists;
    }

    private PreparedStatement prepare(Connection connection, String sql) throws SQLException {
        PreparedStatement statement = connection.prepareStatement(sql);
        try {
            statement.setQueryTimeout(queryTimeoutSeconds);
        } catch (SQLException e) {
            try {
                statement.close();
            } catch (SQLException closing) {
                e.addSuppressed(closing);
            }
            throw e;
        }
        return statement;
    }

    // ---- Transactions and timeouts -----------------------------------------------------------

    /** Commits when the connection does not commit each statement itself. */
    private static void commit(Connection connection) throws SQLException {
        if (!connection.getAutoCommit()) connection.commit();
    }

    /** Ends an open transaction after a failure, so the connection goes back clean. */
    private static void rollBackQuietly(Connection connection, SQLException failure) {
        try {
            if (!connection.isClosed() && !connection.getAutoCommit()) connection.rollback();
        } catch (SQLException e) {
            failure.addSuppressed(e);
        }
    }

    /**
     * Lowers the connection's network timeout to this store's bound (keeping a lower one) and
     * returns the one to restore, or -1 when the driver has none.
     */
    private int boundNetworkTime(Connection connection) throws SQLException {
        int previous;
        try {
            previous = connection.getNetworkTimeout();
        } catch (SQLFeatureNotSupportedException e) {
            return -1;
        }
        if (previous == 0 || previous > networkTimeoutMillis) {
            connection.setNetworkTimeout(ON_CALLING_THREAD, networkTimeoutMillis);
        }
        return previous;
    }

    /**
     * Gives a pooled connection its own network timeout back. A connection that cannot take it
     * is broken, and closing it next reports that to its pool; the call's outcome stands.
     */
    private void restoreNetworkTime(Connection connection, int previous) {
        if (previous < 0 || (previous != 0 && previous <= networkTimeoutMillis)) return;
        try {
            if (!connection.isClosed()) connection.setNetworkTimeout(ON_CALLING_THREAD, previous);
        } catch (SQLException e) {
            // Nothing to restore on a connection that is gone.
        }
    }

    // ---- Arguments and messages --------------------------------------------------------------

    private static String checkTableName(String name) {
        if (name.isEmpty() || name.length() > MAX_TABLE_NAME_LENGTH || !PLAIN_IDENTIFIER.matcher(name).matches()) {
            throw new IllegalArgumentException("table name must be 1 to " + MAX_TABLE_NAME_LENGTH
                    + " lower-case ASCII letters, digits or underscores, not starting with a digit");
        }
        return name;
    }

    private static int checkQueryTimeout(Duration timeout) {
        if (timeout.isNegative() || timeout.isZero() || timeout.compareTo(MAX_QUERY_TIMEOUT) > 0) {
            throw new IllegalArgumentException("query timeout must be more than zero and at most "
                    + MAX_QUERY_TIMEOUT.toMinutes() + " minutes");
        }
        long seconds = timeout.getSeconds() + (timeout.getNano() > 0 ? 1 : 0);
        return (int) seconds;
    }

    private static byte[] sha256(String nonce) {
        try {
            return MessageDigest.getInstance("SHA-256").digest(nonce.getBytes(StandardCharsets.UTF_8));
        } catch (NoSuchAlgorithmException e) {
            throw new IllegalStateException("every Java platform has SHA-256", e);
        }
    }

    private static String describe(SQLException e) {
        String state = e.getSQLState();
        return (state == null ? "" : "SQL state " + state + ": ") + e.getMessage();
    }
}
