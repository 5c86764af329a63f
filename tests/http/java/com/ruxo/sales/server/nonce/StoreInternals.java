package com.ruxo.sales.server.nonce;

import javax.sql.DataSource;

/**
 * What the fleet tests need of the shared store beyond its public face: a store that purges
 * within seconds (the default grace is half a minute), and whether a store fails fast.
 */
public final class StoreInternals {
    private StoreInternals() {}

    /** The grace of {@link #quicklyPurging}, in milliseconds. */
    private static final long QUICK_GRACE_MILLIS = 2_000;

    /**
     * A store on {@code table} with a query timeout of 0.5 s that purges every 50 ms what expired
     * more than {@link #quickGraceMillis} ago (more than the 1.5 s it trusts an answer for).
     */
    public static JdbcNonceStore quicklyPurging(DataSource source, String table) {
        return new JdbcNonceStore(source, table, JdbcNonceStore.Timing.of(500).purging(QUICK_GRACE_MILLIS, 50));
    }

    public static long quickGraceMillis() {
        return QUICK_GRACE_MILLIS;
    }

    /** True while {@code store}, a JdbcNonceStore, fails its calls at once. */
    public static boolean failingFast(NonceStore store) {
        return ((JdbcNonceStore) store).failingFast();
    }
}
