package com.ruxo.sales.server.nonce;

import java.nio.charset.StandardCharsets;
import java.sql.Connection;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.util.Set;
import java.util.concurrent.ConcurrentHashMap;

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
 * minus the retention, so that no purge ever reaches it. A store learns each retention from its
 * calls ({@link NonceStore#firstUse(String, long, long)}), and before the first batch that holds a
 * new one it writes and commits its declaration. No new table and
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
 * replays, the calls of a longer retention than that whose signed time is before the
 * declaration's moment minus that: requests stamped long enough before the store first saw the
 * retention, which only a copy or a client whose clock is far behind sends.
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

    /** The longest retention accepted: the longest window plus the longest clock skew, two days. */
    static final long MAX_RETENTION_MILLIS = 2 * 86_400_000L;

    /**
     * The least signed time accepted for each retention written to the table (Long.MIN_VALUE for
     * none), kept when the table is lost, so that it only ever rises.
     */
    private final ConcurrentHashMap<Long, Long> leastSignedAt = new ConcurrentHashMap<>();
    /** The retentions written to the table as it is now. */
    private final Set<Long> written = ConcurrentHashMap.newKeySet();

    /**
     * Checks a call's retention.
     *
     * @throws IllegalArgumentException unless more than zero and at most {@link #MAX_RETENTION_MILLIS}
     */
    static long check(long signedAtMillis, long expiresAtMillis) {
        final long retention = expiresAtMillis - signedAtMillis;
        // Overflowing differences come out negative, or beyond the bound.
        if (retention <= 0 || retention > MAX_RETENTION_MILLIS || (signedAtMillis < 0 && expiresAtMillis > 0
                && retention < expiresAtMillis)) {
            throw new IllegalArgumentException("the expiry must be more than zero and at most two days after the"
                    + " signed time, not " + retention + " ms");
        }
        return retention;
    }

    /** True when {@code retentionMillis} (0: none) must be written before a batch that holds it. */
    boolean pending(long retentionMillis) {
        return retentionMillis != 0 && !written.contains(retentionMillis);
    }

    /**
     * The least expiry that a call with {@code retentionMillis} (0: none given) may record: its
     * least signed time plus the retention. Only for a retention written.
     */
    long leastExpiryMillis(long retentionMillis) {
        if (retentionMillis == 0) return Long.MIN_VALUE;
        final long least = leastSignedAt.getOrDefault(retentionMillis, Long.MIN_VALUE);
        return least == Long.MIN_VALUE ? Long.MIN_VALUE : least + retentionMillis;
    }

    /** The table was found gone (or replaced): its declarations must be written again. */
    void tableLost() {
        written.clear();
    }

    /**
     * Writes each of {@code retentions} (0 for none) not yet written, one transaction each, and
     * sets its least signed time; the connection's autocommit, or its commit, ends each.
     */
    synchronized void write(Connection connection, long[] retentions, String declareSql, String tableName)
            throws SQLException {
        for (long retention : retentions) {
            if (!pending(retention)) continue;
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
            // A retention no longer than every one before it needs no bound: the expiry guard is stricter.
            final long least = retention > shortestBefore ? declaredAt - shortestBefore : Long.MIN_VALUE;
            leastSignedAt.merge(retention, least, Math::max);
            written.add(retention);
        }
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
