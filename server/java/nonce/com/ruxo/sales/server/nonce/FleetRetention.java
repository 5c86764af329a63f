package com.ruxo.sales.server.nonce;

import java.nio.charset.StandardCharsets;
import java.sql.Connection;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.util.Set;
import java.util.TreeSet;

/**
 * The retentions that the servers sharing one nonce table use, kept in the table itself, and what
 * one store must do so that a nonce is never forgotten before the longest of them has passed.
 *
 * <p>A server's <em>retention</em> is how long past a request's signed time it keeps the nonce:
 * its window plus its clock skew ({@code expiresAtMillis = signed time + retention}). Servers with
 * different windows (say during a rolling change of the window) otherwise forget too early: a
 * server with a short retention records a nonce until its short expiry, the purge deletes the
 * row, and a server with a longer one still passes the request's time check and its own expiry
 * guard, and accepts the copy.
 *
 * <p><b>Declarations.</b> Each retention in use is a row of the table under a key that no nonce
 * can have (the 35 ASCII bytes {@code ruxo:retention:} and the retention in milliseconds as 20
 * digits: a nonce's key is a SHA-256, 32 bytes), with {@code expires_at} {@link Long#MAX_VALUE}
 * minus the retention, so that no purge ever reaches it. A store writes the retentions declared
 * to it before its first batch, and commits them before it records any nonce. No new table and
 * no privilege beyond the store's SELECT, INSERT and DELETE is needed, so a table of an earlier
 * version serves as it is.
 *
 * <p><b>The purge</b> deletes a row only once it expired more than the grace plus the longest
 * declared retention minus the shortest ago. A row recorded by a server of retention {@code r >=
 * shortest} holds the nonce's signed time {@code t = expires_at - r}; a server of retention {@code
 * R' <= longest} passes a copy of its request only while its expiry guard does, until {@code t +
 * R' <= expires_at + longest - shortest}; so the row outlives every copy that could pass.
 *
 * <p><b>Rows forgotten before the declaration.</b> A purge before a longer retention was declared
 * may have deleted rows whose copies the new server could still pass. Every such row had a signed
 * time before the purge's moment minus the retentions then in use, which are at least the
 * shortest declared before the declaration (and at least {@value #LEGACY_KEPT_MILLIS} ms for a
 * store that declared nothing: a window of 1 s and a grace of 31 s). So a store refuses, as
 * replays, calls whose signed time is before the declaration's moment minus that: a request stamped
 * long enough before the server started, which only a copy or a client whose clock is far behind
 * sends.
 *
 * <p>The declaration takes the purge's advisory lock (waiting for a purge that runs to end), and
 * reads the retentions in a statement after it, so that no purge runs by the retentions before it
 * once it has committed. Retentions are never withdrawn by a store: a declared one stays in force
 * until an administrator deletes its row (see the guide for when that is safe). Thread-safe.
 */
final class FleetRetention {
    /** The most a store that declared nothing kept a row past its signed time: window 1 s, grace 31 s. */
    static final long LEGACY_KEPT_MILLIS = 32_000;

    private static final String PREFIX = "ruxo:retention:";
    private static final int DIGITS = 20;
    /** The length of a declaration's key: never a SHA-256's 32. */
    static final int KEY_BYTES = PREFIX.length() + DIGITS;

    private final Set<Long> declared = new TreeSet<>(); // guarded by this
    private final Set<Long> written = new TreeSet<>(); // guarded by this
    /** A declared retention is not yet written to the table. */
    private volatile boolean pending;
    /** The least expiry this store records: see the class comment. */
    private volatile long leastExpiryMillis = Long.MIN_VALUE;

    /**
     * Declares a retention of this store's caller.
     *
     * @throws IllegalArgumentException unless positive and at most 10^15 ms
     */
    synchronized void declare(long retentionMillis) {
        if (retentionMillis <= 0 || retentionMillis > 1_000_000_000_000_000L) {
            throw new IllegalArgumentException("the retention must be more than zero and at most 10^15 ms, not "
                    + retentionMillis + " ms");
        }
        if (declared.add(retentionMillis)) pending = true;
    }

    /** True when a declared retention must be written before the next batch. */
    boolean pending() {
        return pending;
    }

    /** The least expiry the store may record now. */
    long leastExpiryMillis() {
        return leastExpiryMillis;
    }

    /** The table was found gone (or replaced): its declarations must be written again. */
    synchronized void tableLost() {
        written.clear();
        pending = !declared.isEmpty();
    }

    /**
     * Writes each declared retention not yet written, one transaction each, and raises the least
     * expiry accordingly; the connection's autocommit, or its commit, ends each.
     */
    synchronized void write(Connection connection, String declareSql, String tableName) throws SQLException {
        for (long retention : declared) {
            if (written.contains(retention)) continue;
            final long shortestBefore;
            final long declaredAt;
            try (PreparedStatement declare = connection.prepareStatement(declareSql)) {
                declare.setString(1, tableName);
                declare.setBytes(2, key(retention));
                declare.setLong(3, Long.MAX_VALUE - retention);
                declare.execute(); // the bounds, the lock, then the retentions before it and the time
                if (!declare.getMoreResults() || !declare.getMoreResults()) {
                    throw new SQLException("the declaration returned no result set");
                }
                try (ResultSet result = declare.getResultSet()) {
                    result.next();
                    final long shortest = result.getLong(1);
                    shortestBefore = result.wasNull() ? LEGACY_KEPT_MILLIS : Math.min(shortest, LEGACY_KEPT_MILLIS);
                    declaredAt = result.getLong(2);
                }
            }
            if (!connection.getAutoCommit()) connection.commit();
            written.add(retention);
            leastExpiryMillis = Math.max(leastExpiryMillis, declaredAt - shortestBefore + retention);
        }
        pending = false;
    }

    /** The key of a declaration: 35 ASCII bytes. */
    static byte[] key(long retentionMillis) {
        final String digits = Long.toString(retentionMillis);
        return (PREFIX + "0".repeat(DIGITS - digits.length()) + digits).getBytes(StandardCharsets.US_ASCII);
    }

    /** The SQL condition that selects the declarations among the table's rows (an index range). */
    static String declarations(String column) {
        return column + " >= '" + PREFIX + "'::bytea AND " + column + " < '" + PREFIX.substring(0, PREFIX.length() - 1)
                + ";'::bytea AND octet_length(" + column + ") = " + KEY_BYTES;
    }
}
