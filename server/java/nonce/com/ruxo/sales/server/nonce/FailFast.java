package com.ruxo.sales.server.nonce;

import java.io.IOException;
import java.sql.SQLException;
import java.sql.SQLTransientConnectionException;
import java.util.logging.Level;
import java.util.logging.Logger;

/**
 * Whether the database is worth asking: after {@code threshold} failures in a row that say it
 * cannot be reached (no connection, a broken one, an answer that never came), calls fail at once
 * until a probe, run now and then on a thread of the store's own, reaches it again. A request
 * then costs nothing while the database is away, instead of the pool's or the driver's timeout.
 *
 * <p>Failures that show a working database (a statement cancelled by its timeout, a lock wait
 * given up, a missing privilege) do not count. Thread-safe.
 */
final class FailFast {
    private static final Logger LOG = Logger.getLogger(JdbcNonceStore.class.getName());

    private final String store;
    private final int threshold;
    private int failuresInARow;
    private volatile boolean away;
    private volatile String lastFailure = "";

    FailFast(String store, int threshold) {
        this.store = store;
        this.threshold = threshold;
    }

    /** True while calls fail at once. */
    boolean away() {
        return away;
    }

    /** Throws at once while the database is away. */
    void check() throws IOException {
        if (away) {
            throw new IOException(store + ": the database cannot be reached (" + lastFailure
                    + "); answering at once until a probe reaches it again");
        }
    }

    /** A call or a probe reached the database. */
    void reached() {
        final boolean wasAway;
        synchronized (this) {
            failuresInARow = 0;
            wasAway = away;
            away = false;
        }
        if (wasAway) LOG.log(Level.INFO, store + ": the database can be reached again");
    }

    /** A failure that says that the database cannot be reached. */
    void unreachable(String why) {
        final boolean nowAway;
        synchronized (this) {
            lastFailure = why;
            nowAway = !away && ++failuresInARow >= threshold;
            if (nowAway) away = true;
        }
        if (nowAway) {
            LOG.log(Level.WARNING, store + ": the database cannot be reached (" + why
                    + "); nonce checks fail at once until a probe reaches it again");
        }
    }

    /** The database could not be reached at start: calls fail at once from the first. */
    void awayFromStart(String why) {
        synchronized (this) {
            lastFailure = why;
            away = true;
        }
    }

    /**
     * True when {@code e} says that the database cannot be reached: it came from opening a
     * connection (or waiting for one from a pool), or its SQL state is a connection failure
     * (class 08) or a server shutting down or starting (57P01 to 57P03).
     */
    static boolean meansUnreachable(SQLException e, boolean openingConnection) {
        if (openingConnection || e instanceof SQLTransientConnectionException) return true;
        final String state = e.getSQLState();
        return state != null && (state.startsWith("08") || state.equals("57P01") || state.equals("57P02")
                || state.equals("57P03"));
    }
}
