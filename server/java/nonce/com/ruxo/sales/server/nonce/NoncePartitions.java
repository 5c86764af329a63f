package com.ruxo.sales.server.nonce;

import java.sql.Connection;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.sql.Statement;
import java.util.ArrayList;
import java.util.List;
import java.util.Set;

/**
 * The nonce table of a {@link JdbcNonceStore} in the partitioned layout ({@link
 * JdbcNonceStore.Layout#PARTITIONS}): one partition per stretch of signed time, each dropped whole
 * once every nonce in it has expired for every server, so the table keeps a flat size and no purge
 * deletes rows one by one (no dead rows, nothing for autovacuum to scan, indexes that shrink with
 * the traffic).
 *
 * <p><b>Why no copy escapes the key.</b> The key is the nonce's SHA-256 and its signed time
 * ({@code ruxo_time}, in milliseconds), and the table is partitioned by the signed time, which the
 * key holds as PostgreSQL requires. Every copy of a signed request carries the same signed time
 * (it is part of what is signed), so every copy lands in the same partition under the same key,
 * whatever server receives it and whatever that server's window: the expiry, which differs from
 * server to server, is in neither. A request with the same nonce and another time is another
 * signed request, which only a holder of the key can make.
 *
 * <p><b>Dropping.</b> A partition of signed times {@code [from, to)} is dropped once {@code to}
 * plus the longest declared retention ({@link FleetRetention}) plus the grace has passed by the
 * database's clock: each of its rows then expired more than the grace ago for every server, so no
 * guard of any server can pass for a copy of it, and no insert whose guard passed is still
 * running. Without any declaration nothing is dropped. Partitions are attached and detached
 * without blocking inserts ({@code ATTACH PARTITION}, {@code DETACH PARTITION ... CONCURRENTLY});
 * the declarations live in a partition of their own that is never dropped.
 *
 * <p>The store's role must own the table: attaching and detaching partitions need it.
 * PostgreSQL 14 or later.
 */
final class NoncePartitions {
    /** The signed time of the declarations' rows: their own partition starts there. */
    static final long DECLARED_AT = 1L << 62;
    /** The longest table name in this layout: its partitions' names and their keys' add 18. */
    static final int MAX_TABLE_NAME_LENGTH = 40;

    private static final String NOW_MILLIS = "(extract(epoch FROM clock_timestamp()) * 1000)::int8";
    /** A race with another server that made or attached the same table or partition first. */
    private static final Set<String> CREATED_BY_A_PEER = Set.of("42P07", "42710", "23505", "42P17", "42809");
    /** A detach of the partition that an earlier attempt left pending (object_not_in_prerequisite_state). */
    private static final String DETACH_PENDING = "55000";

    final String name;
    private final String quoted;
    final long widthMillis;
    /** Starts of partitions known to be attached: a batch looks at the catalog only for others. */
    private final Set<Long> known = java.util.concurrent.ConcurrentHashMap.newKeySet();

    NoncePartitions(String name, long widthMillis) {
        this.name = name;
        this.quoted = '"' + name + '"';
        this.widthMillis = widthMillis;
    }

    /** The statements that create the partitioned table and its declarations' partition. */
    static String[] ddl(String tableName) {
        return new String[] {
            "CREATE TABLE IF NOT EXISTS \"" + tableName + "\" (\n"
                    + "    nonce_sha256 BYTEA NOT NULL,\n"
                    + "    signed_at BIGINT NOT NULL,\n"
                    + "    expires_at BIGINT NOT NULL,\n"
                    + "    PRIMARY KEY (nonce_sha256, signed_at)\n"
                    + ") PARTITION BY RANGE (signed_at)",
            "CREATE TABLE IF NOT EXISTS \"" + tableName + "_declared\" PARTITION OF \"" + tableName + "\"\n"
                    + "    FOR VALUES FROM (" + DECLARED_AT + ") TO (MAXVALUE)",
        };
    }

    /**
     * As {@link NonceTable#recordSql}, with a fourth array, the calls' retentions: each row keeps
     * its signed time (expiry minus retention), and the key holds it.
     */
    String recordSql(String bounds) {
        return bounds
                + "INSERT INTO " + quoted + " (nonce_sha256, signed_at, expires_at)\n"
                + "SELECT k, e - r, e FROM unnest(?::bytea[], ?::int8[], ?::int8[], ?::int8[]) AS b (k, e, least, r)\n"
                + "WHERE e >= " + NOW_MILLIS + " AND e >= least\n"
                + "AND NOT EXISTS (SELECT 1 FROM " + quoted + " AS x WHERE x.nonce_sha256 = b.k AND x.signed_at = b.e - b.r)\n"
                + "ON CONFLICT (nonce_sha256, signed_at) DO NOTHING\n"
                + "RETURNING nonce_sha256";
    }

    /** The signed time of the partition that holds {@code signedAtMillis}: its start. */
    long partitionOf(long signedAtMillis) {
        return Math.floorDiv(signedAtMillis, widthMillis) * widthMillis;
    }

    private String partitionName(long from) {
        return name + "_p" + Math.floorDiv(from, widthMillis);
    }

    /**
     * Creates the table when absent; checks that it is partitioned and that the store's role
     * owns it.
     */
    void prepare(Connection connection) throws SQLException, NonceTable.Unfit {
        if (!exists(connection)) {
            try {
                for (String sql : ddl(name)) execute(connection, sql);
                if (!connection.getAutoCommit()) connection.commit();
            } catch (SQLException e) {
                NonceTable.rollBackQuietly(connection, e);
                if (!CREATED_BY_A_PEER.contains(e.getSQLState())) {
                    throw new NonceTable.Unfit("nonce store (table " + name + "): the partitioned table cannot be made ("
                            + NonceTable.describe(e) + "). As the schema's owner, run:\n"
                            + String.join(";\n", ddl(name)) + ";\nand make the store's role its owner (ALTER TABLE ... OWNER TO).", e);
                }
            }
        }
        try (Statement check = connection.createStatement();
                ResultSet result = check.executeQuery("SELECT c.relkind = 'p', pg_has_role(c.relowner, 'USAGE'),"
                        + " quote_ident(current_user) FROM pg_class c WHERE c.oid = to_regclass('" + quoted + "')")) {
            if (!result.next() || !result.getBoolean(1)) {
                throw new NonceTable.Unfit("nonce store (table " + name + "): the table is not partitioned; the"
                        + " partitioned layout needs a table of its own, made by:\n" + String.join(";\n", ddl(name)) + ";", null);
            }
            if (!result.getBoolean(2)) {
                throw new NonceTable.Unfit("nonce store (table " + name + "): the store's role does not own the table, and"
                        + " attaching and dropping its partitions need that. As its owner, run:\nALTER TABLE \"" + name
                        + "\" OWNER TO " + result.getString(3) + ";", null);
            }
        }
        if (!connection.getAutoCommit()) connection.commit();
    }

    private boolean exists(Connection connection) throws SQLException {
        try (Statement s = connection.createStatement();
                ResultSet r = s.executeQuery("SELECT to_regclass('" + quoted + "') IS NOT NULL")) {
            r.next();
            return r.getBoolean(1);
        }
    }

    /**
     * Makes sure that partitions exist for every signed time from {@code fromSigned} to {@code
     * toSigned}: each missing one is made as a table of its own and attached, which blocks no
     * insert. Each statement is bounded by {@code lockMillis} of lock wait.
     */
    void ensure(Connection connection, long fromSigned, long toSigned, long lockMillis) throws SQLException {
        boolean allKnown = true;
        for (long from = partitionOf(fromSigned); from <= toSigned && allKnown; from += widthMillis) {
            allKnown = known.contains(from);
        }
        if (allKnown) return;
        final List<Long> attached = attachedStarts(connection);
        known.addAll(attached);
        for (long from = partitionOf(fromSigned); from <= toSigned; from += widthMillis) {
            if (attached.contains(from)) continue;
            final String partition = '"' + partitionName(from) + '"';
            try {
                execute(connection, "SELECT set_config('lock_timeout', '" + lockMillis + "', true);"
                        + "CREATE TABLE IF NOT EXISTS " + partition + " (LIKE " + quoted + " INCLUDING DEFAULTS INCLUDING CONSTRAINTS);"
                        + "ALTER TABLE " + quoted + " ATTACH PARTITION " + partition + " FOR VALUES FROM (" + from + ") TO ("
                        + (from + widthMillis) + ")");
                if (!connection.getAutoCommit()) connection.commit();
            } catch (SQLException e) {
                NonceTable.rollBackQuietly(connection, e);
                if (!CREATED_BY_A_PEER.contains(e.getSQLState())) throw e;
            }
            known.add(from);
        }
    }

    /** Makes sure that partitions exist for each of {@code signedTimes}, as {@link #ensure}. */
    void ensureFor(Connection connection, long[] signedTimes, long lockMillis) throws SQLException {
        for (long signed : signedTimes) {
            if (!known.contains(partitionOf(signed))) {
                long least = Long.MAX_VALUE;
                long most = Long.MIN_VALUE;
                for (long t : signedTimes) {
                    least = Math.min(least, t);
                    most = Math.max(most, t);
                }
                if (most - least > 64 * widthMillis) {
                    for (long t : signedTimes) ensure(connection, t, t, lockMillis);
                } else {
                    ensure(connection, least, most, lockMillis);
                }
                return;
            }
        }
    }

    /** The table was found gone: what was known of its partitions is forgotten. */
    void tableLost() {
        known.clear();
    }

    /**
     * Detaches and drops every partition whose signed times ended more than the longest declared
     * retention plus {@code graceMillis} ago by the database's clock; returns how many. Without a
     * declaration, none.
     */
    int dropExpired(Connection connection, long graceMillis, long lockMillis) throws SQLException {
        final long longest;
        final long now;
        try (Statement s = connection.createStatement();
                ResultSet r = s.executeQuery("SELECT max(" + Long.MAX_VALUE + " - expires_at), " + NOW_MILLIS + " FROM "
                        + quoted + " WHERE signed_at >= " + DECLARED_AT + " AND " + FleetRetention.declarations("nonce_sha256"))) {
            r.next();
            longest = r.getLong(1);
            if (r.wasNull()) return 0;
            now = r.getLong(2);
        }
        if (!connection.getAutoCommit()) connection.commit();
        int dropped = 0;
        for (long from : attachedStarts(connection)) {
            if (from + widthMillis + longest + graceMillis >= now) continue;
            final String partition = '"' + partitionName(from) + '"';
            // DETACH ... CONCURRENTLY runs outside any transaction block: a statement of its own.
            // It waits for the transactions that use the table, but blocks no insert meanwhile, so
            // it takes no lock timeout (a session setting would outlive it behind a pooler); the
            // connection's network timeout bounds it, and a detach left pending is finished by the
            // next purge.
            final boolean autoCommit = connection.getAutoCommit();
            if (!autoCommit) connection.setAutoCommit(true);
            try (Statement s = connection.createStatement()) {
                try {
                    s.execute("ALTER TABLE " + quoted + " DETACH PARTITION " + partition + " CONCURRENTLY");
                } catch (SQLException e) {
                    if (!DETACH_PENDING.equals(e.getSQLState())) throw e;
                    s.execute("ALTER TABLE " + quoted + " DETACH PARTITION " + partition + " FINALIZE");
                }
                s.execute("SELECT set_config('lock_timeout', '" + lockMillis + "', true);DROP TABLE IF EXISTS " + partition);
                known.remove(from);
                ++dropped;
            } finally {
                if (!autoCommit) connection.setAutoCommit(false);
            }
        }
        return dropped;
    }

    /** The starts of the attached partitions of signed time (the declarations' left out). */
    private List<Long> attachedStarts(Connection connection) throws SQLException {
        final List<Long> starts = new ArrayList<>();
        final String prefix = name + "_p";
        try (PreparedStatement s = connection.prepareStatement("SELECT c.relname FROM pg_inherits i JOIN pg_class c"
                + " ON c.oid = i.inhrelid WHERE i.inhparent = to_regclass(?)")) {
            s.setString(1, quoted);
            try (ResultSet r = s.executeQuery()) {
                while (r.next()) {
                    final String relname = r.getString(1);
                    if (!relname.startsWith(prefix)) continue;
                    try {
                        starts.add(Long.parseLong(relname.substring(prefix.length())) * widthMillis);
                    } catch (NumberFormatException e) {
                        // Another table's partition: not the store's to drop.
                    }
                }
            }
        }
        if (!connection.getAutoCommit()) connection.commit();
        return starts;
    }

    private static void execute(Connection connection, String sql) throws SQLException {
        try (Statement statement = connection.createStatement()) {
            statement.execute(sql);
        }
    }
}
