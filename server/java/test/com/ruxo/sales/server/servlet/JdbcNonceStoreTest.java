package com.ruxo.sales.server.servlet;

import com.ruxo.sales.server.Check;
import java.io.IOException;
import java.io.PrintWriter;
import java.math.BigInteger;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.security.SecureRandom;
import java.sql.Connection;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.sql.Statement;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.logging.Logger;
import javax.sql.DataSource;
import org.postgresql.ds.PGSimpleDataSource;

/**
 * JdbcNonceStore against a real PostgreSQL that the test starts: first use on one server and on
 * another, races of 16 threads on two servers, expiry and purging, the table's creation, and what
 * happens when the database is stopped, crashes, hangs or is slow, and when it comes back.
 *
 * <p>Usage: JdbcNonceStoreTest SERVER_GUIDE (docs/server.md, whose DDL must be the store's).
 */
public final class JdbcNonceStoreTest {
    private static final long LATER = 10 * 60_000;
    private static final int THREADS = 16;

    /** A bound on a call that fails for want of a database, with room for a loaded machine. */
    private static final long FAILS_WITHIN_MILLIS = 6_000;

    private static PostgresServer db;
    private static int tables;

    public static void main(String[] args) throws Exception {
        if (args.length != 1) throw new IllegalArgumentException("usage: JdbcNonceStoreTest SERVER_GUIDE");
        String guide = new String(Files.readAllBytes(Paths.get(args[0])), StandardCharsets.UTF_8);
        Check check = new Check();
        int status;
        try (PostgresServer server = PostgresServer.start()) {
            db = server;
            run(check, guide);
            status = check.finish();
        }
        System.exit(status);
    }

    private static void run(Check check, String guide) {
        check.test("a nonce's first use is true and every later use false, on every server", () -> {
            String table = newTable();
            List<JdbcNonceStore> servers = List.of(
                    new JdbcNonceStore(db.dataSource(), table),
                    new JdbcNonceStore(db.dataSource(), table),
                    new JdbcNonceStore(new ManualCommit(db), table));
            String[] nonces = {
                "n0Bq3V", "n0bq3v", "n0Bq3V ", "", "\u0000", "\u00e9t\u00e9", "\ud83d\ude00",
                "x".repeat(10_000), "'; DROP TABLE " + table + "; --",
            };
            for (int i = 0; i < nonces.length; ++i) {
                String nonce = nonces[i];
                JdbcNonceStore first = servers.get(i % servers.size());
                Check.isTrue(first.firstUse(nonce, now() + LATER), "first use of nonce " + i);
                Check.equal(1L, rowsFor(table, nonce), "rows for nonce " + i + " seen by another session");
                for (JdbcNonceStore server : servers) {
                    Check.isTrue(!server.firstUse(nonce, now() + LATER), "replay of nonce " + i + " on " + server);
                }
            }
            Check.equal((long) nonces.length, count(table, ""), "rows");
            Check.isTrue(tableExists(table), "the table is still there");
        });

        check.test("16 threads on two servers racing on one nonce: exactly one is first", () -> {
            String table = newTable();
            List<JdbcNonceStore> servers = twoServers(table);
            for (int round = 0; round < 40; ++round) {
                String nonce = "race-" + round;
                // Half the rounds hold the table locked until every call waits on it, so that all
                // 16 inserts meet in the database at once.
                List<Outcome> outcomes = round % 2 == 0
                        ? raceBehindLock(table, servers, nonce, now() + LATER)
                        : concurrently(THREADS, t -> servers.get(t % 2).firstUse(nonce, now() + LATER), null);
                Check.equal(1, firsts(outcomes), "calls that were first in round " + round);
            }
            Check.equal(42L, count(table, ""), "rows, with one made by each server's first call");
        });

        check.test("an expired nonce is free again, and racing threads take it over exactly once", () -> {
            String table = newTable();
            List<JdbcNonceStore> servers = twoServers(table);
            JdbcNonceStore a = servers.get(0);
            JdbcNonceStore b = servers.get(1);

            Check.isTrue(a.firstUse("past", now() - 1), "a nonce whose time has passed is still recorded");
            Check.isTrue(b.firstUse("past", now() + LATER), "its expired row is taken over");
            Check.isTrue(!a.firstUse("past", now() + LATER), "and then refused");

            long soon = now() + 300;
            Check.isTrue(a.firstUse("soon", soon), "first use of a nonce kept 300 ms");
            Check.isTrue(!b.firstUse("soon", now() + LATER), "refused before it expires");
            Thread.sleep(Math.max(0, soon - now()) + 20);
            Check.isTrue(b.firstUse("soon", now() + LATER), "free once it expired");

            for (int round = 0; round < 6; ++round) {
                String nonce = "expired-race-" + round;
                Check.isTrue(a.firstUse(nonce, now() - 1), "expired row for round " + round);
                List<Outcome> outcomes = round % 2 == 0
                        ? raceBehindLock(table, servers, nonce, now() + LATER)
                        : concurrently(THREADS, t -> servers.get(t % 2).firstUse(nonce, now() + LATER), null);
                Check.equal(1, firsts(outcomes), "calls that took over the expired row in round " + round);
                Check.isTrue(!b.firstUse(nonce, now() + LATER), "refused after the race in round " + round);
            }
        });

        check.test("expired nonces are purged, unexpired ones kept: the table stays bounded", () -> {
            String table = newTable();
            DataSource pool = db.pooledDataSource(4);
            JdbcNonceStore store = new JdbcNonceStore(pool, table);
            int live = 300;
            for (int i = 0; i < live; ++i) Check.isTrue(store.firstUse("live-" + i, now() + LATER), "live " + i);
            int peak = 0;
            for (int i = 0; i < 3000; ++i) {
                Check.isTrue(store.firstUse("gone-" + i, now() - 1), "expired " + i);
                if (i % 100 == 99) peak = Math.max(peak, (int) count(table, ""));
            }
            Check.isTrue(peak <= live + JdbcNonceStore.PURGE_LIMIT,
                    "rows stayed within the live nonces and one purge's worth, at most " + peak);
            for (int i = 0; i < live; ++i) Check.isTrue(!store.firstUse("live-" + i, now() + LATER), "live " + i + " kept");

            // A backlog left by a stopped fleet is cleared a full batch per call.
            String backlogTable = newTable();
            JdbcNonceStore fresh = new JdbcNonceStore(pool, backlogTable);
            Check.isTrue(fresh.firstUse("creates the table", now() + LATER), "first call");
            execute("INSERT INTO \"" + backlogTable + "\" SELECT sha256(int8send(i)), 0 FROM generate_series(1, 2000) i");
            for (int i = 0; i < 2 * JdbcNonceStore.PURGE_EVERY; ++i) fresh.firstUse("after-" + i, now() + LATER);
            Check.equal(0L, count(backlogTable, "WHERE expires_at < " + now()), "expired rows left of 2000");
            Check.equal(1L + 2 * JdbcNonceStore.PURGE_EVERY, count(backlogTable, ""), "live rows");
        });

        check.test("purging reads the expiry index, never the whole table, even before it has statistics", () -> {
            String table = newTable();
            execute(JdbcNonceStore.ddl(table));
            execute("ALTER TABLE \"" + table + "\" SET (autovacuum_enabled = false)");
            execute("INSERT INTO \"" + table + "\" SELECT sha256(int8send(i)), " + (now() + LATER)
                    + " + i FROM generate_series(1, 50000) i");
            String scans = "SELECT seq_scan FROM pg_stat_user_tables WHERE relname = '" + table + "'";
            long before = query(scans); // building the indexes scanned the table
            JdbcNonceStore store = new JdbcNonceStore(db.dataSource(), table);
            for (int i = 0; i < 2 * JdbcNonceStore.PURGE_EVERY; ++i) store.firstUse("n" + i, now() - 1);
            // Each call's session has ended, and with it reported its scans.
            Check.equal(before, query(scans), "scans of the whole table");
            Check.isTrue(count(table, "WHERE expires_at < " + now()) < JdbcNonceStore.PURGE_EVERY, "it purged");
        });

        check.test("the table and its index are created when absent; the guide's DDL is the store's", () -> {
            String table = newTable();
            Check.isTrue(!tableExists(table), "absent before the first call");
            JdbcNonceStore store = new JdbcNonceStore(db.dataSource(), table);
            Check.isTrue(store.firstUse("n", now() + LATER), "first call");
            Check.isTrue(tableExists(table), "created");
            Check.equal(1L, query("SELECT count(*) FROM pg_indexes WHERE tablename = '" + table
                    + "' AND indexdef LIKE '%(expires_at)'"), "index on expires_at");
            Check.isTrue(new JdbcNonceStore(db.dataSource(), newTable()).firstUse("n", now() + LATER),
                    "the same nonce in another table is another nonce");

            // Many servers starting at once all create the same table.
            for (int round = 0; round < 10; ++round) {
                String together = newTable();
                List<Outcome> outcomes = concurrently(THREADS, t -> new JdbcNonceStore(db.dataSource(), together)
                        .firstUse("n" + t, now() + LATER), null);
                for (Outcome outcome : outcomes) Check.equal(Boolean.TRUE, outcome.first, "concurrent creation: " + outcome);
            }

            Check.isTrue(guide.contains(JdbcNonceStore.ddl(JdbcNonceStore.DEFAULT_TABLE)),
                    "the server guide shows exactly:\n" + JdbcNonceStore.ddl(JdbcNonceStore.DEFAULT_TABLE));
        });

        check.test("a role that may only read and write the table made from the DDL can use it", () -> {
            String table = newTable();
            execute(JdbcNonceStore.ddl(table));
            String role = "app_" + table;
            String password = String.format("%032x", new BigInteger(128, new SecureRandom()));
            PGSimpleDataSource app = db.dataSource();
            app.setUser(role);
            app.setPassword(password);
            execute("CREATE ROLE " + role + " LOGIN PASSWORD '" + password + "'");
            execute("GRANT SELECT, INSERT, UPDATE, DELETE ON \"" + table + "\" TO " + role);
            JdbcNonceStore store = new JdbcNonceStore(app, table);
            Check.isTrue(store.firstUse("n", now() + LATER), "first use");
            Check.isTrue(!store.firstUse("n", now() + LATER), "replay");
            for (int i = 0; i < 2 * JdbcNonceStore.PURGE_EVERY; ++i) store.firstUse("p" + i, now() - 1);
            Check.isTrue(count(table, "") < 2 * JdbcNonceStore.PURGE_EVERY, "it purges too");
            IOException e = Check.throwsA(IOException.class,
                    () -> new JdbcNonceStore(app, newTable()).firstUse("n", now() + LATER),
                    "a table it may not create");
            Check.isTrue(e.getMessage().contains("42501"), "permission denied, said: " + e.getMessage());
        });

        check.test("a table dropped under running servers is created again after one failed call", () -> {
            String table = newTable();
            JdbcNonceStore store = new JdbcNonceStore(db.dataSource(), table);
            Check.isTrue(store.firstUse("before", now() + LATER), "before the drop");
            execute("DROP TABLE \"" + table + "\"");
            Check.throwsA(IOException.class, () -> store.firstUse("during", now() + LATER), "the call that finds it gone");
            Check.isTrue(store.firstUse("during", now() + LATER), "the next call creates it and records");
            Check.isTrue(!store.firstUse("during", now() + LATER), "and refuses the replay");
        });

        check.test("a statement that waits past the query timeout fails, and records nothing", () -> {
            String table = newTable();
            JdbcNonceStore store = new JdbcNonceStore(db.dataSource(), table, Duration.ofSeconds(1));
            Check.isTrue(store.firstUse("warm", now() + LATER), "first call");
            try (Connection holder = db.dataSource().getConnection()) {
                holder.setAutoCommit(false);
                try (Statement lock = holder.createStatement()) {
                    lock.execute("LOCK TABLE \"" + table + "\" IN ACCESS EXCLUSIVE MODE");
                }
                long started = System.nanoTime();
                IOException e = Check.throwsA(IOException.class,
                        () -> store.firstUse("blocked", now() + LATER), "a call behind the lock");
                long millis = (System.nanoTime() - started) / 1_000_000;
                Check.isTrue(millis >= 900 && millis < 3_000, "failed after the 1 s timeout, in " + millis + " ms");
                Check.equal("57014", ((SQLException) e.getCause()).getSQLState(), "cancelled by the query timeout");
                holder.rollback();
            }
            Check.isTrue(store.firstUse("blocked", now() + LATER), "the nonce of the failed call is still free");
        });

        check.test("a session that stops answering mid-call fails within the store's own bound", () -> {
            String table = newTable();
            Check.isTrue(new JdbcNonceStore(db.dataSource(), table).firstUse("warm", now() + LATER), "first call");
            PGSimpleDataSource unbounded = db.dataSource();
            unbounded.setSocketTimeout(0);
            Connection connection = unbounded.getConnection();
            int pid = (int) query(connection, "SELECT pg_backend_pid()");
            JdbcNonceStore store = new JdbcNonceStore(new OneConnection(connection), table, Duration.ofSeconds(1));
            db.freezeSession(pid, true);
            try {
                List<Outcome> outcomes = concurrently(1, t -> store.firstUse("frozen", now() + LATER), null);
                Outcome outcome = outcomes.get(0);
                Check.isTrue(outcome.failure instanceof IOException, "fails with IOException: " + outcome);
                Check.isTrue(outcome.millis < FAILS_WITHIN_MILLIS, "within the bound: " + outcome);
            } finally {
                db.freezeSession(pid, false);
            }
            Check.isTrue(connection.isClosed(), "the driver gave up the connection");
            Check.isTrue(new JdbcNonceStore(db.dataSource(), table).firstUse("frozen", now() + LATER),
                    "the nonce of the failed call is still free");
        });

        check.test("database stopped: every call fails promptly; restarted: calls pass, and old nonces stay refused", () -> {
            String table = newTable();
            List<JdbcNonceStore> servers = twoServers(table);
            for (int i = 0; i < 10; ++i) Check.isTrue(servers.get(i % 2).firstUse("kept-" + i, now() + LATER), "before");

            db.stop(PostgresServer.Stop.FAST);
            expectPromptFailures(servers, "stopped");
            db.restart();
            expectServed(servers, "kept-", "after the restart");

            // A crash right after the commits loses none of them.
            for (int i = 0; i < 10; ++i) Check.isTrue(servers.get(i % 2).firstUse("crash-" + i, now() + LATER), "before the crash");
            db.stop(PostgresServer.Stop.IMMEDIATE);
            expectPromptFailures(servers, "crashed");
            db.restart();
            expectServed(servers, "crash-", "after the crash");
        });

        check.test("database hung: calls fail within the data source's timeouts; resumed: calls pass", () -> {
            String table = newTable();
            List<JdbcNonceStore> servers = twoServers(table);
            for (int i = 0; i < 10; ++i) Check.isTrue(servers.get(i % 2).firstUse("kept-" + i, now() + LATER), "before");
            db.pause();
            try {
                expectPromptFailures(servers, "hung");
            } finally {
                db.resume();
            }
            expectServed(servers, "kept-", "after it resumed");
        });

        check.test("bad arguments are refused before any database work", () -> {
            DataSource source = db.dataSource();
            String[] refused = {
                "", "Nonces", "nonces-2", "nonce table", "1nonces", "public.nonces", "\"nonces\"",
                "nonces;drop", "t\u00e9", "t\u0000", "x".repeat(JdbcNonceStore.MAX_TABLE_NAME_LENGTH + 1),
            };
            for (String name : refused) {
                IllegalArgumentException e = Check.throwsA(IllegalArgumentException.class,
                        () -> new JdbcNonceStore(source, name), "table name " + name);
                Check.isTrue(name.isEmpty() || !e.getMessage().contains(name), "the message quotes the name " + name);
                Check.throwsA(IllegalArgumentException.class, () -> JdbcNonceStore.ddl(name), "DDL for " + name);
            }
            for (String name : new String[] {"a", "_", "nonces_2", "select", "x".repeat(JdbcNonceStore.MAX_TABLE_NAME_LENGTH)}) {
                Check.equal(name, new JdbcNonceStore(source, name).tableName(), "accepted name");
            }
            for (Duration timeout : new Duration[] {Duration.ZERO, Duration.ofMillis(-1),
                    JdbcNonceStore.MAX_QUERY_TIMEOUT.plusSeconds(1)}) {
                Check.throwsA(IllegalArgumentException.class,
                        () -> new JdbcNonceStore(source, "t", timeout), "query timeout " + timeout);
            }
            Check.throwsA(NullPointerException.class, () -> new JdbcNonceStore(null), "no data source");
            Check.throwsA(NullPointerException.class, () -> new JdbcNonceStore(source, null), "no table name");
            Check.throwsA(NullPointerException.class,
                    () -> new JdbcNonceStore(source, "t", null), "no query timeout");
            Check.throwsA(NullPointerException.class,
                    () -> new JdbcNonceStore(source).firstUse(null, now()), "no nonce");
            Check.isTrue(!tableExists("a") && !tableExists(JdbcNonceStore.DEFAULT_TABLE), "no table was made");
        });
    }

    // ---- Fault checks ------------------------------------------------------------------------

    /** 16 threads on the servers: each call fails with IOException, promptly, and none hangs. */
    private static void expectPromptFailures(List<JdbcNonceStore> servers, String state) throws Exception {
        List<Outcome> outcomes = concurrently(THREADS, t -> servers.get(t % 2).firstUse("while-" + state + "-" + t,
                now() + LATER), null);
        for (Outcome outcome : outcomes) {
            Check.isTrue(outcome.failure instanceof IOException, state + ": fails with IOException: " + outcome);
            Check.isTrue(outcome.millis < FAILS_WITHIN_MILLIS, state + ": promptly: " + outcome);
        }
    }

    /** New nonces pass on both servers, those recorded before stay refused. */
    private static void expectServed(List<JdbcNonceStore> servers, String recordedPrefix, String when)
            throws Exception {
        List<Outcome> outcomes = concurrently(THREADS, t -> servers.get(t % 2).firstUse(
                when + "-" + t, now() + LATER), null);
        for (Outcome outcome : outcomes) Check.equal(Boolean.TRUE, outcome.first, when + ": new nonce: " + outcome);
        for (int i = 0; i < 10; ++i) {
            Check.isTrue(!servers.get((i + 1) % 2).firstUse(recordedPrefix + i, now() + LATER),
                    when + ": " + recordedPrefix + i + " is still refused");
        }
    }

    // ---- Races -------------------------------------------------------------------------------

    /** Two servers: a store each, on a data source each, on one table. */
    private static List<JdbcNonceStore> twoServers(String table) throws IOException {
        List<JdbcNonceStore> servers = List.of(
                new JdbcNonceStore(db.dataSource(), table, Duration.ofSeconds(10)),
                new JdbcNonceStore(db.dataSource(), table, Duration.ofSeconds(10)));
        // Each store looks the table up once, before any race.
        for (JdbcNonceStore server : servers) server.firstUse("setup-" + System.identityHashCode(server), now() + LATER);
        return servers;
    }

    /**
     * 16 calls on the servers, held behind a lock on the table until all of them wait on it, then
     * let go together.
     */
    private static List<Outcome> raceBehindLock(String table, List<JdbcNonceStore> servers, String nonce,
            long expiresAtMillis) throws Exception {
        try (Connection holder = db.dataSource().getConnection(); Connection watcher = db.dataSource().getConnection()) {
            holder.setAutoCommit(false);
            try (Statement lock = holder.createStatement()) {
                lock.execute("LOCK TABLE \"" + table + "\" IN EXCLUSIVE MODE");
            }
            return concurrently(THREADS, t -> servers.get(t % 2).firstUse(nonce, expiresAtMillis), () -> {
                long deadline = System.currentTimeMillis() + 8_000;
                long waiting;
                do {
                    waiting = query(watcher, "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'"
                            + " AND (query LIKE 'INSERT INTO \"" + table + "\"%' OR query LIKE 'DELETE FROM \""
                            + table + "\"%')");
                    if (waiting < THREADS) Thread.sleep(5);
                } while (waiting < THREADS && System.currentTimeMillis() < deadline);
                Check.equal((long) THREADS, waiting, "calls waiting on the lock");
                holder.commit();
            });
        }
    }

    private static int firsts(List<Outcome> outcomes) {
        int firsts = 0;
        for (Outcome outcome : outcomes) {
            if (outcome.failure != null) throw new AssertionError("a racing call failed: " + outcome, outcome.failure);
            if (outcome.first) ++firsts;
        }
        return firsts;
    }

    /** A call made on one of several threads. */
    private interface Call {
        boolean run(int thread) throws Exception;
    }

    /** What one call gave: its answer or its failure, and how long it took. */
    private static final class Outcome {
        Boolean first;
        Throwable failure;
        long millis;

        @Override
        public String toString() {
            return (failure != null ? failure.toString() : String.valueOf(first)) + " after " + millis + " ms";
        }
    }

    /**
     * Runs {@code call} on {@code threads} threads released together, runs {@code meanwhile}
     * (when given) while they run, and waits for all of them: a thread still running 30 s later
     * fails the case.
     */
    private static List<Outcome> concurrently(int threads, Call call, Check.Body meanwhile) throws Exception {
        CountDownLatch start = new CountDownLatch(1);
        List<Outcome> outcomes = new ArrayList<>();
        List<Thread> running = new ArrayList<>();
        for (int t = 0; t < threads; ++t) {
            Outcome outcome = new Outcome();
            outcomes.add(outcome);
            int thread = t;
            Thread worker = new Thread(() -> {
                try {
                    start.await();
                    long started = System.nanoTime();
                    try {
                        outcome.first = call.run(thread);
                    } catch (Throwable e) {
                        outcome.failure = e;
                    }
                    outcome.millis = (System.nanoTime() - started) / 1_000_000;
                } catch (InterruptedException e) {
                    outcome.failure = e;
                }
            }, "caller-" + t);
            worker.start();
            running.add(worker);
        }
        start.countDown();
        try {
            if (meanwhile != null) meanwhile.run();
        } finally {
            long deadline = System.currentTimeMillis() + 30_000;
            for (Thread worker : running) worker.join(Math.max(1, deadline - System.currentTimeMillis()));
        }
        for (Thread worker : running) {
            if (worker.isAlive()) throw new AssertionError(worker.getName() + " still runs after 30 s");
        }
        return outcomes;
    }

    // ---- The database, seen directly ---------------------------------------------------------

    private static String newTable() {
        return "nonces_" + ++tables;
    }

    private static long now() {
        return System.currentTimeMillis();
    }

    private static boolean tableExists(String table) throws SQLException {
        return query("SELECT count(*) FROM pg_tables WHERE tablename = '" + table + "'") == 1;
    }

    private static long count(String table, String where) throws SQLException {
        return query("SELECT count(*) FROM \"" + table + "\" " + where);
    }

    /** Rows keyed by the SHA-256 of the nonce's UTF-8 bytes, as PostgreSQL computes it. */
    private static long rowsFor(String table, String nonce) throws SQLException {
        try (Connection connection = db.dataSource().getConnection();
                PreparedStatement select = connection.prepareStatement(
                        "SELECT count(*) FROM \"" + table + "\" WHERE nonce_sha256 = sha256(?)")) {
            select.setBytes(1, nonce.getBytes(StandardCharsets.UTF_8));
            try (ResultSet result = select.executeQuery()) {
                result.next();
                return result.getLong(1);
            }
        }
    }

    private static long query(String sql) throws SQLException {
        try (Connection connection = db.dataSource().getConnection()) {
            return query(connection, sql);
        }
    }

    private static long query(Connection connection, String sql) throws SQLException {
        try (Statement statement = connection.createStatement(); ResultSet result = statement.executeQuery(sql)) {
            result.next();
            return result.getLong(1);
        }
    }

    private static void execute(String sql) throws SQLException {
        try (Connection connection = db.dataSource().getConnection(); Statement statement = connection.createStatement()) {
            statement.execute(sql);
        }
    }

    // ---- Data sources ------------------------------------------------------------------------

    /** A connection per call, as a pool configured with auto-commit off hands them out. */
    private static final class ManualCommit extends DataSourceShell {
        private final PGSimpleDataSource source;

        ManualCommit(PostgresServer server) {
            this.source = server.dataSource();
        }

        @Override
        public Connection getConnection() throws SQLException {
            Connection connection = source.getConnection();
            connection.setAutoCommit(false);
            return connection;
        }
    }

    /** Hands out one given connection, once. */
    private static final class OneConnection extends DataSourceShell {
        private Connection connection;

        OneConnection(Connection connection) {
            this.connection = connection;
        }

        @Override
        public synchronized Connection getConnection() throws SQLException {
            if (connection == null) throw new SQLException("the one connection was handed out");
            Connection given = connection;
            connection = null;
            return given;
        }
    }

    /** The parts of DataSource a test's source does not need. */
    private abstract static class DataSourceShell implements DataSource {
        @Override
        public Connection getConnection(String user, String password) throws SQLException {
            throw new SQLException("not supported");
        }

        @Override
        public PrintWriter getLogWriter() {
            return null;
        }

        @Override
        public void setLogWriter(PrintWriter out) {}

        @Override
        public void setLoginTimeout(int seconds) {}

        @Override
        public int getLoginTimeout() {
            return 0;
        }

        @Override
        public Logger getParentLogger() {
            return Logger.getLogger("com.ruxo.sales.server.servlet");
        }

        @Override
        public <T> T unwrap(Class<T> type) throws SQLException {
            throw new SQLException("not a wrapper");
        }

        @Override
        public boolean isWrapperFor(Class<?> type) {
            return false;
        }
    }
}
