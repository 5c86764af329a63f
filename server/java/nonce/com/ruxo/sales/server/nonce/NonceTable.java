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
 * The nonce table of a {@link JdbcNonceStore}: the SQL of its statements, and the check that
 * prepares it (creates it when absent, or checks it and the privileges the store needs), with
 * messages that give the statements an administrator must run when the store cannot do it itself.
 *
 * <p>Every time is the database's clock ({@code clock_timestamp()}), in milliseconds since the
 * epoch: one clock for the guard of every server and for the purge.
 */
final class NonceTable {
    /** The privileges the store's statements need on the table. */
    static final List<String> PRIVILEGES = List.of("SELECT", "INSERT", "DELETE");

    private static final String INDEX_SUFFIX = "_expires_at";
    private static final String DB_NOW_MILLIS = "(extract(epoch FROM clock_timestamp()) * 1000)::int8";

    /** SQL states of a missing privilege, and of the loser of a race to create the same table or index. */
    private static final String INSUFFICIENT_PRIVILEGE = "42501";
    private static final Set<String> CREATED_BY_A_PEER = Set.of(
            "42P07", // duplicate_table
            "42710", // duplicate_object: the table's row type
            "23505"); // unique_violation in the catalog
    /** Columns or arbiter index missing, or of other types: a table that is not the store's. */
    private static final Set<String> NOT_THE_STORES_TABLE = Set.of("42703", "42804", "42P10");

    /** The table cannot serve, for a reason that only an administrator can mend. */
    static final class Unfit extends Exception {
        private static final long serialVersionUID = 1L;

        Unfit(String message, SQLException cause) {
            super(message, cause);
        }
    }

    final String name;
    private final String quoted;

    NonceTable(String name) {
        this.name = name;
        this.quoted = '"' + name + '"';
    }

    /** The statements that create the table and its index when they are absent. */
    static String[] ddl(String tableName) {
        return ddlOn('"' + tableName + '"', tableName);
    }

    private static String[] ddlOn(String qualifiedTable, String tableName) {
        return new String[] {
            "CREATE TABLE IF NOT EXISTS " + qualifiedTable + " (\n"
                    + "    nonce_sha256 BYTEA PRIMARY KEY,\n"
                    + "    expires_at BIGINT NOT NULL\n"
                    + ")",
            createIndex(qualifiedTable, tableName),
        };
    }

    private static String createIndex(String qualifiedTable, String tableName) {
        return "CREATE INDEX IF NOT EXISTS \"" + tableName + INDEX_SUFFIX + "\" ON " + qualifiedTable + " (expires_at)";
    }

    /**
     * Sets the bounds of the statement after it, for the rest of its transaction (the implicit
     * one of autocommit, which ends at the same round trip): {@code statement_timeout} makes the
     * database cancel a statement that runs longer (so that no answer can be older than the bound)
     * and {@code lock_timeout} gives up a lock wait. They go back to the session's own values when
     * the transaction ends, so a pooled connection is handed back as it came.
     */
    static String bounds(long statementMillis, long lockMillis, boolean synchronousCommit) {
        return "SELECT set_config('statement_timeout', '" + statementMillis + "', true), "
                + "set_config('lock_timeout', '" + lockMillis + "', true)"
                + (synchronousCommit ? "" : ", set_config('synchronous_commit', 'off', true)") + ";";
    }

    /**
     * Records the nonces of arrays {@code ?1} (keys, sorted) and {@code ?2} (expiries) whose expiry
     * has passed neither the database's clock nor the least expiry the store records for it
     * (array {@code ?3}, see {@link FleetRetention}) and that are not recorded yet, in the keys' order, and returns
     * the keys it recorded. An expired nonce is never recorded, and a recorded one is never taken
     * over. A key whose row the statement's snapshot sees is a replay, and is passed over without
     * a look at the row's locks: so a row that another transaction is deleting (or holds locked)
     * makes no batch wait. The statement waits only on a row that another transaction inserted
     * and has not yet committed, up to the lock timeout.
     */
    String recordSql(long statementMillis, long lockMillis) {
        return bounds(statementMillis, lockMillis, true)
                + "INSERT INTO " + quoted + " (nonce_sha256, expires_at)\n"
                + "SELECT k, e FROM unnest(?::bytea[], ?::int8[], ?::int8[]) AS b (k, e, least)\n"
                + "WHERE e >= " + DB_NOW_MILLIS + " AND e >= least\n"
                + "AND NOT EXISTS (SELECT 1 FROM " + quoted + " AS r WHERE r.nonce_sha256 = b.k)\n"
                + "ON CONFLICT (nonce_sha256) DO NOTHING\n"
                + "RETURNING nonce_sha256";
    }

    /**
     * Declares a retention ({@link FleetRetention}): takes the purge's advisory lock for table
     * {@code ?1} (waiting for a purge that runs, up to the lock timeout), then, in a statement of
     * its own and so on a snapshot taken after the lock, returns the shortest retention declared
     * before (or null) and the database's time, and inserts the declaration (key {@code ?2},
     * {@code expires_at} {@code ?3}) unless it is there.
     */
    String declareSql(long statementMillis, long lockMillis) {
        return declareSql(statementMillis, lockMillis, "(nonce_sha256, expires_at) VALUES (?, ?)", "nonce_sha256");
    }

    /** As {@link #declareSql(long, long)}, for a partitioned table: the row in the declarations' partition. */
    String declarePartitionedSql(long statementMillis, long lockMillis) {
        return declareSql(statementMillis, lockMillis, "(nonce_sha256, signed_at, expires_at) VALUES (?, "
                + NoncePartitions.DECLARED_AT + ", ?)", "nonce_sha256, signed_at");
    }

    private String declareSql(long statementMillis, long lockMillis, String columnsAndValues, String key) {
        return bounds(statementMillis, lockMillis, true)
                + "SELECT pg_advisory_xact_lock(" + ADVISORY_CLASS + ", hashtext(?));\n"
                + "WITH fleet AS (SELECT min(" + Long.MAX_VALUE + " - expires_at) AS shortest FROM " + quoted + "\n"
                + "    WHERE " + FleetRetention.declarations("nonce_sha256") + "),\n"
                + "declared AS (INSERT INTO " + quoted + " " + columnsAndValues + "\n"
                + "    ON CONFLICT (" + key + ") DO NOTHING)\n"
                + "SELECT shortest, " + DB_NOW_MILLIS + " FROM fleet";
    }

    /**
     * Deletes up to {@code limit} rows that expired, by the database's clock, more than {@code
     * graceMillis} plus the longest declared retention minus the shortest ago ({@link
     * FleetRetention}), oldest first, unless another server's purge of table {@code ?1}, or a
     * declaration, holds the advisory lock. The lock is taken (without waiting) in a statement
     * before the delete, so that the delete's snapshot holds every declaration committed before
     * it, and a declaration after it waits until the purge has committed. Its commit does not
     * wait for the WAL to be flushed: a purge lost in a crash is done again.
     */
    String purgeSql(long statementMillis, long lockMillis, long graceMillis, int limit) {
        return bounds(statementMillis, lockMillis, false)
                + "SELECT set_config('ruxo.purging', pg_try_advisory_xact_lock(" + ADVISORY_CLASS + ", hashtext(?))::text,"
                + " true);\n"
                + "DELETE FROM " + quoted + " WHERE current_setting('ruxo.purging') = 'true'\n"
                + "AND nonce_sha256 = ANY(ARRAY(SELECT nonce_sha256 FROM " + quoted + "\n"
                + "    WHERE expires_at < " + DB_NOW_MILLIS + " - " + graceMillis + " - (SELECT coalesce(max(expires_at)"
                + " - min(expires_at), 0)\n"
                + "        FROM " + quoted + " WHERE " + FleetRetention.declarations("nonce_sha256") + ")\n"
                // The order makes the expiry index the plan even before the table has statistics.
                + "    ORDER BY expires_at LIMIT " + limit + "))";
    }

    /** The first key of the purge's advisory lock ("ruxo" in ASCII); the second is the table's name. */
    private static final int ADVISORY_CLASS = 0x7275786f;

    // ---- Preparing ---------------------------------------------------------------------------

    /** Where the table is or would be made, and who the store's role is, as quoted identifiers. */
    private static final class Place {
        final boolean exists;
        final String schema; // null when no schema of the search_path exists
        final String role;
        final boolean indexed;
        /** The key is a bytea with a unique index of its own, the expiry a bigint. */
        final boolean shaped;

        Place(boolean exists, String schema, String role, boolean indexed, boolean shaped) {
            this.exists = exists;
            this.schema = schema;
            this.role = role;
            this.indexed = indexed;
            this.shaped = shaped;
        }

        String table(String name) {
            return schema == null ? '"' + name + '"' : schema + ".\"" + name + '"';
        }
    }

    /**
     * Makes sure that the table can serve: creates it and its index when absent; else checks that
     * the store's role holds {@link #PRIVILEGES} on it, that it has the index, and that the store's
     * statement runs on it.
     *
     * @throws Unfit when it cannot serve and cannot be mended by the store; the message gives the
     *     statements to run
     * @throws SQLException when the database fails otherwise
     */
    void prepare(Connection connection, String recordSql) throws SQLException, Unfit {
        Place place = locate(connection);
        if (!place.exists) {
            create(connection, place);
            place = locate(connection);
            if (!place.exists) throw new SQLException("the table " + name + " was created, and then not found");
        }
        if (!place.shaped) throw notTheStores(place, null);
        final List<String> missing = missingPrivileges(connection);
        if (!missing.isEmpty()) {
            throw new Unfit(prefix(place) + "role " + place.role + " lacks " + String.join(", ", missing)
                    + " on it. As the table's owner, run:\n"
                    + grant(missing, place) + ";", null);
        }
        if (!place.indexed) {
            try {
                execute(connection, createIndex(place.table(name), name));
                if (!connection.getAutoCommit()) connection.commit();
            } catch (SQLException e) {
                rollBackQuietly(connection, e);
                if (INSUFFICIENT_PRIVILEGE.equals(e.getSQLState())) {
                    throw new Unfit(prefix(place) + "it has no index on expires_at, which its purge needs, and role "
                            + place.role + " may not create one (" + describe(e) + "). As the table's owner, run:\n"
                            + createIndex(place.table(name), name) + ";", e);
                }
                if (!CREATED_BY_A_PEER.contains(e.getSQLState())) throw e;
            }
        }
        // The store's own statement on no rows: the columns, their types and the primary key.
        try (PreparedStatement record = connection.prepareStatement(recordSql)) {
            record.setArray(1, connection.createArrayOf("bytea", new Object[0]));
            record.setArray(2, connection.createArrayOf("int8", new Object[0]));
            record.setArray(3, connection.createArrayOf("int8", new Object[0]));
            record.execute();
            while (record.getMoreResults() || record.getUpdateCount() != -1) {
                // Reads past every result.
            }
        } catch (SQLException e) {
            if (!NOT_THE_STORES_TABLE.contains(e.getSQLState())) throw e;
            throw notTheStores(place, e);
        }
        if (!connection.getAutoCommit()) connection.commit();
    }

    private Unfit notTheStores(Place place, SQLException e) {
        return new Unfit(prefix(place) + "it is not the store's table (" + (e == null
                ? "its key must be a BYTEA with a unique index of its own, its expiry a BIGINT" : describe(e))
                + "). It must be made by:\n" + String.join(";\n", ddlOn(place.table(name), name)) + ";", e);
    }

    private Place locate(Connection connection) throws SQLException {
        try (PreparedStatement look = connection.prepareStatement(
                "SELECT c.oid IS NOT NULL, quote_ident(coalesce(n.nspname, current_schema())), quote_ident(current_user),"
                        + " EXISTS (SELECT 1 FROM pg_index i JOIN pg_attribute a ON a.attrelid = i.indrelid"
                        + "   AND a.attnum = i.indkey[0] WHERE i.indrelid = c.oid AND a.attname = 'expires_at'),"
                        + " EXISTS (SELECT 1 FROM pg_attribute a WHERE a.attrelid = c.oid AND a.attname = 'nonce_sha256'"
                        + "   AND a.atttypid = 'bytea'::regtype)"
                        + " AND EXISTS (SELECT 1 FROM pg_attribute a WHERE a.attrelid = c.oid AND a.attname = 'expires_at'"
                        + "   AND a.atttypid = 'int8'::regtype)"
                        + " AND EXISTS (SELECT 1 FROM pg_index i JOIN pg_attribute a ON a.attrelid = i.indrelid"
                        + "   AND a.attnum = i.indkey[0] WHERE i.indrelid = c.oid AND i.indisunique AND i.indnatts = 1"
                        + "   AND i.indpred IS NULL AND a.attname = 'nonce_sha256')"
                        + " FROM (SELECT to_regclass(?) AS oid) r LEFT JOIN pg_class c ON c.oid = r.oid"
                        + " LEFT JOIN pg_namespace n ON n.oid = c.relnamespace")) {
            look.setString(1, quoted);
            try (ResultSet result = look.executeQuery()) {
                result.next();
                return new Place(result.getBoolean(1), result.getString(2), result.getString(3), result.getBoolean(4),
                        result.getBoolean(5));
            }
        }
    }

    private void create(Connection connection, Place place) throws SQLException, Unfit {
        try {
            for (String sql : ddl(name)) execute(connection, sql);
            if (!connection.getAutoCommit()) connection.commit();
        } catch (SQLException e) {
            rollBackQuietly(connection, e);
            if (CREATED_BY_A_PEER.contains(e.getSQLState())) return;
            if (!INSUFFICIENT_PRIVILEGE.equals(e.getSQLState())) throw e;
            final String where = place.schema == null ? "any schema of its search_path" : "schema " + place.schema;
            throw new Unfit(prefix(place) + "the table does not exist, and role " + place.role
                    + " may not create it in " + where + " (" + describe(e) + "; from PostgreSQL 15 on, only"
                    + " the owner of schema public may create tables in it). As the schema's owner, run:\n"
                    + String.join(";\n", ddlOn(place.table(name), name)) + ";\n"
                    + grant(PRIVILEGES, place) + ";", e);
        }
    }

    private List<String> missingPrivileges(Connection connection) throws SQLException {
        final List<String> missing = new ArrayList<>();
        try (PreparedStatement check = connection.prepareStatement(
                "SELECT has_table_privilege(to_regclass(?), ?)")) {
            for (String privilege : PRIVILEGES) {
                check.setString(1, quoted);
                check.setString(2, privilege);
                try (ResultSet result = check.executeQuery()) {
                    result.next();
                    if (!result.getBoolean(1)) missing.add(privilege);
                }
            }
        }
        return missing;
    }

    private String grant(List<String> privileges, Place place) {
        return "GRANT " + String.join(", ", privileges) + " ON " + place.table(name) + " TO " + place.role;
    }

    private String prefix(Place place) {
        return "nonce store (table " + place.table(name) + "): ";
    }

    private static void execute(Connection connection, String sql) throws SQLException {
        try (Statement statement = connection.createStatement()) {
            statement.execute(sql);
        }
    }

    static void rollBackQuietly(Connection connection, SQLException failure) {
        try {
            if (!connection.isClosed() && !connection.getAutoCommit()) connection.rollback();
        } catch (SQLException e) {
            failure.addSuppressed(e);
        }
    }

    /** The SQL state and the first line of the message (the driver adds the position and such below it). */
    static String describe(SQLException e) {
        final String state = e.getSQLState();
        final String message = String.valueOf(e.getMessage());
        final int lineEnd = message.indexOf('\n');
        return (state == null ? "" : "SQL state " + state + ": ") + (lineEnd < 0 ? message : message.substring(0, lineEnd));
    }
}
