package com.ruxo.sales.server.nonce;

import java.io.IOException;
import java.net.InetAddress;
import java.net.ServerSocket;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.UserPrincipal;
import java.sql.Connection;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.sql.Statement;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;
import org.postgresql.ds.PGSimpleDataSource;

/**
 * One shard as pg_auto_failover runs it (Debian's postgresql-15-auto-failover): a monitor and two
 * PostgreSQL 15 nodes, a primary and a standby, each kept by its {@code pg_autoctl}, all on
 * 127.0.0.1 and free ports, in a temporary folder. The standby is synchronous (the primary's
 * commits wait for it) unless asked otherwise. The monitor's health checks are shortened (every
 * second, a node unhealthy after 2 s) so that a failover takes seconds. Connections are trusted
 * on loopback: a fixture for tests, never a deployment.
 */
public final class AutoFailoverCluster implements AutoCloseable {
    private static final String BIN = "/usr/lib/postgresql/15/bin";
    private static final long START_TIMEOUT_MILLIS = 90_000;

    private final Path folder;
    private final boolean asPostgresUser;
    private final int[] ports = new int[3]; // the monitor's, then the nodes'
    private final List<Process> keepers = new ArrayList<>();
    private final Path log;
    private long pausedReceiver;

    private AutoFailoverCluster(Path folder, boolean asPostgresUser) {
        this.folder = folder;
        this.asPostgresUser = asPostgresUser;
        this.log = folder.resolve("pg_autoctl.log");
    }

    /** Starts the monitor, the primary and the standby, and waits until both nodes serve. */
    public static AutoFailoverCluster start(boolean synchronousStandby) throws IOException {
        Path folder = Files.createTempDirectory("ruxo-autofailover-");
        boolean root = "root".equals(Files.getOwner(folder).getName());
        if (root) {
            UserPrincipal postgres = folder.getFileSystem().getUserPrincipalLookupService().lookupPrincipalByName("postgres");
            Files.setOwner(folder, postgres);
        }
        AutoFailoverCluster cluster = new AutoFailoverCluster(folder, root);
        try {
            cluster.startAll(synchronousStandby);
        } catch (IOException | RuntimeException e) {
            cluster.close();
            throw e;
        }
        return cluster;
    }

    private void startAll(boolean synchronousStandby) throws IOException {
        for (int i = 0; i < ports.length; ++i) {
            try (ServerSocket probe = new ServerSocket(0, 1, InetAddress.getByName("127.0.0.1"))) {
                ports[i] = probe.getLocalPort();
            }
        }
        keepers.add(autoctl("create", "monitor", "--pgdata", folder.resolve("monitor").toString(),
                "--pgport", Integer.toString(ports[0]), "--hostname", "127.0.0.1", "--listen", "127.0.0.1",
                "--auth", "trust", "--no-ssl", "--run"));
        await("the monitor", () -> query(ports[0], "pg_auto_failover", "SELECT count(*) FROM pgautofailover.formation") >= 0);
        try (Connection monitor = connect(ports[0], "postgres"); Statement s = monitor.createStatement()) {
            s.execute("ALTER SYSTEM SET pgautofailover.health_check_period = '1s'");
            s.execute("ALTER SYSTEM SET pgautofailover.health_check_timeout = '1s'");
            s.execute("ALTER SYSTEM SET pgautofailover.health_check_max_retries = 1");
            s.execute("ALTER SYSTEM SET pgautofailover.health_check_retry_delay = '500ms'");
            s.execute("ALTER SYSTEM SET pgautofailover.node_considered_unhealthy_timeout = '2s'");
            // A standby it promotes takes writes only once the old primary is demoted, or after this.
            s.execute("ALTER SYSTEM SET pgautofailover.primary_demote_timeout = '2s'");
            s.execute("SELECT pg_reload_conf()");
        } catch (SQLException e) {
            throw new IOException("tuning the monitor failed: " + e, e);
        }
        for (int node = 1; node <= 2; ++node) {
            keepers.add(autoctl("create", "postgres", "--pgdata", nodeData(node).toString(),
                    "--pgport", Integer.toString(ports[node]), "--hostname", "127.0.0.1", "--listen", "127.0.0.1",
                    "--auth", "trust", "--no-ssl", "--monitor",
                    "postgres://autoctl_node@127.0.0.1:" + ports[0] + "/pg_auto_failover?sslmode=disable", "--run"));
            // Alone, the first node is "single"; with the second, they are "primary" and "secondary".
            final String states = node == 1 ? "('single')" : "('primary', 'secondary')";
            final int expected = node;
            await("node " + node, () -> query(ports[0], "pg_auto_failover", "SELECT count(*) FROM pgautofailover.node"
                    + " WHERE reportedstate IN " + states + " AND reportedstate = goalstate") >= expected);
        }
        if (!synchronousStandby) {
            run("set", "node", "replication-quorum", "false", "--pgdata", nodeData(2).toString());
            await("asynchronous replication", () -> query(ports[1], "postgres",
                    "SELECT count(*) FROM pg_settings WHERE name = 'synchronous_standby_names' AND setting = ''") == 1);
        }
    }

    /** The data source of the shard: both nodes, the driver choosing the primary. */
    public PGSimpleDataSource dataSource() {
        PGSimpleDataSource source = new PGSimpleDataSource();
        source.setServerNames(new String[] {"127.0.0.1", "127.0.0.1"});
        source.setPortNumbers(new int[] {ports[1], ports[2]});
        source.setTargetServerType("primary");
        // The driver remembers which host was a standby for this long: a promoted one is found
        // only after it (the default is 10 s).
        source.setHostRecheckSeconds(1);
        source.setDatabaseName("postgres");
        source.setUser("postgres");
        source.setConnectTimeout(1);
        source.setLoginTimeout(2);
        source.setSocketTimeout(5);
        source.setCancelSignalTimeout(1);
        source.setApplicationName("ruxo-failover-tests");
        return source;
    }

    /** The node (1 or 2) that is primary now, by asking each. */
    public int primary() throws IOException {
        for (int node = 1; node <= 2; ++node) {
            try {
                if (isPrimary(node)) return node;
            } catch (RuntimeException e) {
                // Down: not the primary.
            }
        }
        return 0;
    }

    /** True when {@code node} answers as a primary that takes writes. */
    public boolean isPrimary(int node) {
        try {
            return query(ports[node], "postgres", "SELECT count(*) WHERE NOT pg_is_in_recovery()"
                    + " AND current_setting('default_transaction_read_only') = 'off'") == 1;
        } catch (IOException e) {
            return false;
        }
    }

    /** Kills {@code node} as a crash would: SIGKILL to its pg_autoctl, its PostgreSQL and all their processes. */
    public void kill(int node) throws IOException {
        List<ProcessHandle> doomed = new ArrayList<>();
        Process keeper = keepers.get(node);
        doomed.add(keeper.toHandle());
        keeper.toHandle().descendants().forEach(doomed::add);
        Path pidFile = nodeData(node).resolve("postmaster.pid");
        if (Files.exists(pidFile)) {
            long postmaster = Long.parseLong(Files.readAllLines(pidFile, StandardCharsets.US_ASCII).get(0).trim());
            ProcessHandle.of(postmaster).ifPresent(p -> {
                doomed.add(p);
                p.descendants().forEach(doomed::add);
            });
        }
        for (ProcessHandle p : doomed) p.destroyForcibly();
    }

    /**
     * Stops (true) or resumes (false) the WAL receiver of standby {@code node}, as a slow link to
     * it would: an asynchronous standby then falls behind while its primary goes on committing.
     */
    public void pauseReplication(int node, boolean pause) throws IOException {
        long pid = pause ? query(ports[node], "postgres", "SELECT pid FROM pg_stat_wal_receiver") : pausedReceiver;
        if (pause) pausedReceiver = pid;
        Process signal = new ProcessBuilder("kill", pause ? "-STOP" : "-CONT", Long.toString(pid)).inheritIO().start();
        try {
            if (!signal.waitFor(5, TimeUnit.SECONDS) || signal.exitValue() != 0) throw new IOException("kill failed for " + pid);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            throw new IOException("interrupted", e);
        }
    }

    /** The first column of every row that {@code sql} selects on {@code node}, as text. */
    public List<String> column(int node, String sql) throws IOException {
        try (Connection c = connect(ports[node], "postgres"); Statement st = c.createStatement();
                ResultSet r = st.executeQuery(sql)) {
            List<String> values = new ArrayList<>();
            while (r.next()) values.add(r.getString(1));
            return values;
        } catch (SQLException e) {
            throw new IOException(e.toString(), e);
        }
    }

    /** Counts the rows that {@code sql} selects on {@code node} (a query of one bigint). */
    public long count(int node, String sql) throws IOException {
        return query(ports[node], "postgres", sql);
    }

    private Path nodeData(int node) {
        return folder.resolve("node" + node);
    }

    private interface Condition {
        boolean holds() throws IOException;
    }

    private void await(String what, Condition condition) throws IOException {
        long deadline = System.currentTimeMillis() + START_TIMEOUT_MILLIS;
        IOException last = null;
        while (System.currentTimeMillis() < deadline) {
            try {
                if (condition.holds()) return;
            } catch (IOException e) {
                last = e;
            }
            try {
                Thread.sleep(100);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
                throw new IOException("interrupted", e);
            }
        }
        throw new IOException(what + " did not start within " + START_TIMEOUT_MILLIS + " ms" + (last == null ? "" : ": " + last)
                + logTail());
    }

    private static Connection connect(int port, String database) throws SQLException {
        PGSimpleDataSource source = new PGSimpleDataSource();
        source.setServerNames(new String[] {"127.0.0.1"});
        source.setPortNumbers(new int[] {port});
        source.setDatabaseName(database);
        source.setUser("pg_auto_failover".equals(database) ? "autoctl_node" : "postgres");
        source.setConnectTimeout(1);
        source.setSocketTimeout(3);
        return source.getConnection();
    }

    private static long query(int port, String database, String sql) throws IOException {
        try (Connection c = connect(port, database); Statement s = c.createStatement(); ResultSet r = s.executeQuery(sql)) {
            r.next();
            return r.getLong(1);
        } catch (SQLException e) {
            throw new IOException(e.toString(), e);
        }
    }

    private List<String> command(String... args) {
        List<String> command = new ArrayList<>();
        if (asPostgresUser) command.addAll(List.of("runuser", "-u", "postgres", "--"));
        command.addAll(List.of("env", "PATH=" + BIN + ":/usr/bin:/bin", "HOME=" + folder,
                "XDG_CONFIG_HOME=" + folder.resolve("config"), "XDG_DATA_HOME=" + folder.resolve("data"), "pg_autoctl"));
        command.addAll(List.of(args));
        return command;
    }

    private Process autoctl(String... args) throws IOException {
        return new ProcessBuilder(command(args)).redirectErrorStream(true)
                .redirectOutput(ProcessBuilder.Redirect.appendTo(log.toFile())).start();
    }

    private void run(String... args) throws IOException {
        Process process = autoctl(args);
        try {
            if (!process.waitFor(30, TimeUnit.SECONDS) || process.exitValue() != 0) {
                process.destroyForcibly();
                throw new IOException("pg_autoctl " + String.join(" ", args) + " failed" + logTail());
            }
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            throw new IOException("interrupted", e);
        }
    }

    private String logTail() {
        try {
            List<String> lines = Files.readAllLines(log, StandardCharsets.UTF_8);
            return "\n--- pg_autoctl ---\n" + String.join("\n", lines.subList(Math.max(0, lines.size() - 20), lines.size()));
        } catch (IOException e) {
            return "";
        }
    }

    /** Kills every process of the cluster and deletes its folder. */
    @Override
    public void close() throws IOException {
        for (int node = keepers.size() - 1; node >= 0; --node) {
            if (node > 0) kill(node);
            Process keeper = keepers.get(node);
            keeper.toHandle().descendants().forEach(ProcessHandle::destroyForcibly);
            keeper.destroyForcibly();
        }
        Path monitorPid = folder.resolve("monitor").resolve("postmaster.pid");
        if (Files.exists(monitorPid)) {
            long postmaster = Long.parseLong(Files.readAllLines(monitorPid, StandardCharsets.US_ASCII).get(0).trim());
            ProcessHandle.of(postmaster).ifPresent(p -> {
                p.descendants().forEach(ProcessHandle::destroyForcibly);
                p.destroyForcibly();
            });
        }
        try {
            Thread.sleep(200);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
        try (Stream<Path> paths = Files.walk(folder)) {
            for (Path path : (Iterable<Path>) paths.sorted(Comparator.reverseOrder())::iterator) Files.deleteIfExists(path);
        }
    }
}
