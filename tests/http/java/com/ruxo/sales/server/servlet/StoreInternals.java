package com.ruxo.sales.server.servlet;

import javax.sql.DataSource;

/**
 * What the fleet tests need of the shared store beyond its public face: a store that purges
 * within seconds (the default grace is half a minute), and whether a store fails fast.
 */
public final class StoreInternals {
    private StoreInternals() {}

    /** A store on {@code table} that purges every 50 ms what expired more than 2.5 s ago. */
    public static JdbcNonceStore quicklyPurging(DataSource source, String table) {
        return new JdbcNonceStore(source, table, JdbcNonceStore.Timing.of(1_000).purging(2_500, 50));
    }

    /** The grace of {@link #quicklyPurging}, in milliseconds. */
    public static long quickGraceMillis() {
        return 2_500;
    }

    /** True while {@code store}, a JdbcNonceStore, fails its calls at once. */
    public static boolean failingFast(NonceStore store) {
        return ((JdbcNonceStore) store).failingFast();
    }
}
