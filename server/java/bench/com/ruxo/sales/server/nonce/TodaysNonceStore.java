package com.ruxo.sales.server.nonce;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.sql.Connection;
import java.sql.PreparedStatement;
import java.sql.SQLException;
import java.util.concurrent.atomic.AtomicLong;
import javax.sql.DataSource;

/**
 * The shared store as it was before group commit, for the benchmarks to compare against (not
 * shipped): each call takes a connection and runs one statement, committed on its own, that
 * inserts the nonce or takes over its expired row by this server's clock; every 64th call first
 * deletes up to 128 expired rows, and again on the next call while a purge finds a full batch.
 * It leaves out what does not change the cost of a call (creating the table, the network timeout).
 */
public final class TodaysNonceStore implements NonceStore {
    private static final int PURGE_EVERY = 64;
    private static final int PURGE_LIMIT = 2 * PURGE_EVERY;

    private final DataSource dataSource;
    private final String recordSql;
    private final String purgeSql;
    private final AtomicLong calls = new AtomicLong();
    private volatile boolean purgeBehind;

    /** A store on {@code table}, made by {@link JdbcNonceStore#ddl}. */
    public TodaysNonceStore(DataSource dataSource, String table) {
        this.dataSource = dataSource;
        final String quoted = '"' + table + '"';
        this.recordSql = "INSERT INTO " + quoted + " AS n (nonce_sha256, expires_at) VALUES (?, ?) "
                + "ON CONFLICT (nonce_sha256) DO UPDATE SET expires_at = EXCLUDED.expires_at WHERE n.expires_at < ?";
        this.purgeSql = "DELETE FROM " + quoted + " WHERE nonce_sha256 = ANY(ARRAY(SELECT nonce_sha256 FROM " + quoted
                + " WHERE expires_at < ? ORDER BY expires_at LIMIT " + PURGE_LIMIT + " FOR UPDATE SKIP LOCKED))";
    }

    @Override
    public boolean firstUse(String nonce, long expiresAtMillis) throws IOException {
        final boolean purge = calls.incrementAndGet() % PURGE_EVERY == 0 || purgeBehind;
        try (Connection connection = dataSource.getConnection()) {
            final long now = System.currentTimeMillis();
            if (purge) {
                try (PreparedStatement delete = connection.prepareStatement(purgeSql)) {
                    delete.setQueryTimeout(2);
                    delete.setLong(1, now);
                    purgeBehind = delete.executeUpdate() >= PURGE_LIMIT;
                }
            }
            try (PreparedStatement insert = connection.prepareStatement(recordSql)) {
                insert.setQueryTimeout(2);
                insert.setBytes(1, MessageDigest.getInstance("SHA-256").digest(nonce.getBytes(StandardCharsets.UTF_8)));
                insert.setLong(2, expiresAtMillis);
                insert.setLong(3, now);
                return insert.executeUpdate() == 1;
            }
        } catch (SQLException | NoSuchAlgorithmException e) {
            throw new IOException("today's store failed: " + e, e);
        }
    }

    @Override
    public String toString() {
        return "TodaysNonceStore";
    }
}
