package com.ruxo.sales.server.nonce;

import com.zaxxer.hikari.HikariConfig;
import com.zaxxer.hikari.HikariDataSource;
import java.io.IOException;
import java.io.OutputStream;
import java.io.UncheckedIOException;
import java.net.InetAddress;
import java.net.ServerSocket;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.PosixFilePermissions;
import java.nio.file.attribute.UserPrincipal;
import java.security.SecureRandom;
import java.sql.SQLException;
import java.util.ArrayList;
import java.util.Base64;
import java.util.Comparator;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;
import javax.sql.DataSource;
import org.postgresql.ds.PGSimpleDataSource;

/**
 * A throw-away PostgreSQL server for tests and benchmarks: a fresh cluster in a new temporary
 * folder, listening on 127.0.0.1 only, on a free port, with no Unix socket. When the JVM runs as
 * root, the server runs as user {@code postgres} (it refuses root), and the folder is handed to
 * that user. The superuser's password is random, made for this cluster and kept in memory only.
 *
 * <p>The server can be stopped (fast or immediately, as in a crash), paused and resumed (SIGSTOP
 * of its postmaster, so that it accepts connections and answers nothing), frozen whole (SIGSTOP of
 * every process: open sessions answer nothing either), and started again on the same port and
 * data. {@link #cpuNanos} tells the CPU time its processes have used. {@link #close} stops it and deletes the folder; a shutdown hook does the same when the JVM
 * exits without it. The server is started through a small shell that also stops it when the
 * shell's standard input closes, so even a JVM that is killed leaves no server behind.
 *
 * <p>The binaries come from system property {@code ruxo.postgres.bin} (default {@code
 * /usr/lib/postgresql/15/bin}). Not thread-safe: one test thread drives it.
 */
public final class PostgresServer implements AutoCloseable {
    /** How the server is stopped. */
    public enum Stop {
        /** SIGINT: ends the sessions, writes a checkpoint and exits. */
        FAST("INT"),
        /** SIGQUIT: exits at once, as in a crash; the next start recovers from the WAL. */
        IMMEDIATE("QUIT");

        final String signal;

        Stop(String signal) {
            this.signal = signal;
        }
    }

    private static final String USER = "ruxo";
    /** HikariCP's pools log each start and close at INFO; the harness makes many. Kept, so that the level stays. */
    private static final java.util.logging.Logger POOL_LOG = java.util.logging.Logger.getLogger("com.zaxxer.hikari");

    static {
        POOL_LOG.setLevel(java.util.logging.Level.WARNING);
    }
    private static final long START_TIMEOUT_MILLIS = 60_000;
    private static final long STOP_TIMEOUT_MILLIS = 30_000;

    // Runs postgres in the background and forwards the signals named on standard input to it,
    // one per line; any other line, or the end of input, stops it fast. Then waits for it.
    private static final String SUPERVISOR = ""
            + "\"$@\" & pid=$!\n"
            + "while read -r sig; do\n"
            + "  case $sig in STOP|CONT) kill -$sig $pid ;; INT|QUIT) kill -$sig $pid; break ;; *) break ;; esac\n"
            + "done\n"
            + "kill -CONT $pid 2>/dev/null; kill -INT $pid 2>/dev/null\n"
            + "wait $pid\n";

    private final Path folder;
    private final Path data;
    private final Path log;
    private final Path bin;
    private final boolean durable;
    /** The CPUs its processes may run on (a taskset list), or null for any. */
    private final String cpus;
    /** The network namespace it runs in, or null for the JVM's own. */
    private final String namespace;
    /** The address it listens on and is reached at. */
    private final String host;
    private final String password;
    private final boolean asPostgresUser;
    private final Thread shutdownHook;
    private final List<Runnable> pools = new ArrayList<>();
    private int port;
    private Process supervisor;

    private PostgresServer(Path folder, Path bin, boolean durable, String cpus, String namespace, String host) {
        this.folder = folder;
        this.namespace = namespace;
        this.host = host;
        this.data = folder.resolve("data");
        this.log = folder.resolve("postgres.log");
        this.bin = bin;
        this.durable = durable;
        this.cpus = cpus;
        byte[] secret = new byte[18];
        new SecureRandom().nextBytes(secret);
        this.password = Base64.getUrlEncoder().withoutPadding().encodeToString(secret);
        this.asPostgresUser = runningAsRoot(folder);
        this.shutdownHook = new Thread(this::closeQuietly, "postgres-server-cleanup");
    }

    /**
     * Creates and starts a cluster with fsync off: what tests want, since a crash of the server
     * (not of the machine) loses nothing committed even so.
     */
    public static PostgresServer start() throws IOException {
        return start(false);
    }

    /**
     * Creates and starts a cluster; {@code durable} keeps fsync on, as a real deployment would,
     * for measurements.
     *
     * @throws IOException when initdb or the server fails; the message holds the tail of its log
     */
    public static PostgresServer start(boolean durable) throws IOException {
        return start(durable, null);
    }

    /**
     * Creates and starts a cluster as {@link #start(boolean)} whose processes run only on {@code
     * cpus} (a list as taskset takes it, e.g. "14" or "12-13"; null for any): a database host of
     * that many cores, for measurements on one machine.
     */
    public static PostgresServer start(boolean durable, String cpus) throws IOException {
        return start(durable, cpus, null, "127.0.0.1");
    }

    /**
     * Creates and starts a cluster as {@link #start(boolean, String)} in network namespace {@code
     * namespace} (one that a benchmark made, e.g. behind a link that delays packets; null for the
     * JVM's own), listening on {@code host} there, an address of that namespace.
     */
    public static PostgresServer start(boolean durable, String cpus, String namespace, String host) throws IOException {
        Path bin = Paths.get(System.getProperty("ruxo.postgres.bin", "/usr/lib/postgresql/15/bin"));
        if (!Files.isExecutable(bin.resolve("postgres"))) {
            throw new IOException("no PostgreSQL server in " + bin + " (set -Druxo.postgres.bin)");
        }
        Path folder = Files.createTempDirectory("ruxo-postgres-");
        PostgresServer server = new PostgresServer(folder, bin, durable, cpus, namespace, host);
        Runtime.getRuntime().addShutdownHook(server.shutdownHook);
        try {
            server.initialise();
            server.startOnFreePort();
        } catch (IOException | RuntimeException e) {
            server.closeQuietly();
            throw e;
        }
        return server;
    }

    /** The role the data sources log in as, and its password: for a connection pooler in front. */
    String user() {
        return USER;
    }

    String password() {
        return password;
    }

    /** True when its processes run as user postgres (the JVM runs as root). */
    boolean asPostgresUser() {
        return asPostgresUser;
    }

    /** The port on its address (127.0.0.1 unless started elsewhere), the same across restarts. */
    public int port() {
        return port;
    }

    /**
     * A new data source for the cluster's {@code postgres} database that opens a connection per
     * {@code getConnection()}, with the driver's timeouts that docs/nonce-store.md recommends:
     * connect 2 s, login 3 s, socket 5 s, cancel signal 1 s.
     */
    public PGSimpleDataSource dataSource() {
        PGSimpleDataSource source = new PGSimpleDataSource();
        source.setServerNames(new String[] {host});
        source.setPortNumbers(new int[] {port});
        source.setDatabaseName("postgres");
        source.setUser(USER);
        source.setPassword(password);
        source.setConnectTimeout(2);
        source.setLoginTimeout(3);
        source.setSocketTimeout(5);
        source.setCancelSignalTimeout(1);
        source.setApplicationName("ruxo-tests");
        return source;
    }

    /**
     * A HikariCP pool of {@code connections} connections on {@link #dataSource}, set as the server
     * guide's fleet sample sets it: a connection is waited for at most 1 s, checked within 0.5 s,
     * and the pool starts even while the database cannot be reached. {@link #close} closes it.
     */
    public DataSource pooledDataSource(int connections) {
        return pooledDataSource(connections, dataSource());
    }

    /** A pool as {@link #pooledDataSource(int)} on the given connections (e.g. another role's). */
    public DataSource pooledDataSource(int connections, PGSimpleDataSource connectionSource) {
        return pooledDataSource(connections, connectionSource, 1_000);
    }

    /**
     * A pool as {@link #pooledDataSource(int)} whose callers wait up to {@code waitMillis} for a
     * connection: for benchmarks that load a database beyond what the guide's settings are for.
     */
    public DataSource pooledDataSource(int connections, long waitMillis) {
        return pooledDataSource(connections, dataSource(), waitMillis);
    }

    private DataSource pooledDataSource(int connections, PGSimpleDataSource connectionSource, long waitMillis) {
        HikariConfig config = new HikariConfig();
        config.setDataSource(connectionSource);
        config.setPoolName("ruxo-tests-" + port + "-" + pools.size());
        config.setMaximumPoolSize(connections);
        config.setConnectionTimeout(waitMillis);
        config.setValidationTimeout(500);
        config.setInitializationFailTimeout(-1);
        HikariDataSource pool = new HikariDataSource(config);
        pools.add(pool::close);
        return pool;
    }

    /** Stops the server; a later {@link #restart} brings it back. */
    public void stop(Stop how) throws IOException {
        if (supervisor == null) return;
        signal(how.signal);
        waitForExit();
    }

    /** Starts the stopped server again on the same port and data. */
    public void restart() throws IOException {
        if (supervisor != null) throw new IllegalStateException("the server is running");
        launch();
        awaitReady();
    }

    /**
     * Freezes the server's postmaster: connections are accepted by the kernel and never answered
     * (sessions already open go on). Returns once the postmaster is stopped.
     */
    public void pause() throws IOException {
        signal("STOP");
        awaitPostmasterStopped(true);
    }

    /** Lets a paused server go on; returns once its postmaster runs again. */
    public void resume() throws IOException {
        signal("CONT");
        awaitPostmasterStopped(false);
    }

    /**
     * Freezes ({@code frozen} true) or thaws one session's server process, whose pid the session
     * gives as {@code pg_backend_pid()}: its client then waits on an open connection that answers
     * nothing.
     */
    public void freezeSession(int backendPid, boolean frozen) throws IOException {
        kill(frozen ? "-STOP" : "-CONT", List.of((long) backendPid));
    }

    /**
     * Freezes ({@code frozen} true) or thaws every process of the server, the postmaster first
     * when freezing and last when thawing: nothing answers, neither a new connection nor an open
     * session.
     */
    public void freezeAll(boolean frozen) throws IOException {
        long postmaster = postmasterPid();
        if (frozen) {
            // The postmaster first: stopped, it forks no child that a list read before could miss.
            kill("-STOP", List.of(postmaster));
            kill("-STOP", children(postmaster));
        } else {
            kill("-CONT", children(postmaster));
            kill("-CONT", List.of(postmaster));
        }
    }

    /**
     * The CPU time (user and system) that the server's processes have used since it last started:
     * the postmaster's and its running children's, and that of the children that have exited.
     * Read from /proc, in steps of the kernel's clock tick.
     */
    public long cpuNanos() throws IOException {
        long postmaster = postmasterPid();
        long ticks = 0;
        String[] own = stat(postmaster);
        if (own != null) {
            // utime, stime, cutime, cstime: fields 14 to 17 of /proc/PID/stat.
            for (int field = 14; field <= 17; ++field) ticks += Long.parseLong(own[field - 3]);
        }
        for (long child : children(postmaster)) {
            String[] fields = stat(child);
            if (fields != null) ticks += Long.parseLong(fields[11]) + Long.parseLong(fields[12]);
        }
        return ticks * (1_000_000_000L / CLOCK_TICKS_PER_SECOND);
    }

    /** The kernel's clock ticks per second, in which /proc gives CPU times (100 on Linux). */
    private static final long CLOCK_TICKS_PER_SECOND = 100;

    /**
     * The fields of /proc/PID/stat after the command (field 3, the state, is element 0), or null
     * when the process is gone.
     */
    private static String[] stat(long pid) throws IOException {
        String line;
        try {
            line = new String(Files.readAllBytes(Paths.get("/proc", Long.toString(pid), "stat")), StandardCharsets.US_ASCII);
        } catch (java.nio.file.NoSuchFileException e) {
            return null;
        } catch (IOException e) {
            // A process that exits while its file is being read fails the read with ESRCH.
            if ("No such process".equals(e.getMessage())) return null;
            throw e;
        }
        return line.substring(line.lastIndexOf(')') + 2).trim().split(" ");
    }

    /** The pids of the processes whose parent is {@code parent}. */
    private static List<Long> children(long parent) throws IOException {
        List<Long> children = new ArrayList<>();
        try (Stream<Path> processes = Files.list(Paths.get("/proc"))) {
            for (Path process : (Iterable<Path>) processes::iterator) {
                String name = process.getFileName().toString();
                if (!name.chars().allMatch(Character::isDigit)) continue;
                String[] fields = stat(Long.parseLong(name));
                // Field 4, the parent's pid, is element 1.
                if (fields != null && Long.parseLong(fields[1]) == parent) children.add(Long.parseLong(name));
            }
        }
        return children;
    }

    private static void kill(String signal, List<Long> pids) throws IOException {
        List<String> command = new ArrayList<>(List.of("kill", signal));
        for (long pid : pids) command.add(Long.toString(pid));
        Process kill = new ProcessBuilder(command).redirectErrorStream(true).start();
        try {
            if (!kill.waitFor(STOP_TIMEOUT_MILLIS, TimeUnit.MILLISECONDS) || kill.exitValue() != 0) {
                throw new IOException(String.join(" ", command) + ": "
                        + new String(kill.getInputStream().readAllBytes(), StandardCharsets.UTF_8));
            }
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            throw new IOException("interrupted", e);
        }
    }

    /** Stops the server fast and deletes its folder. */
    @Override
    public void close() throws IOException {
        try {
            closePools();
        } finally {
            try {
                stop(Stop.FAST);
            } finally {
                deleteFolder();
                try {
                    Runtime.getRuntime().removeShutdownHook(shutdownHook);
                } catch (IllegalStateException e) {
                    // The JVM is exiting: the hook is running or has run.
                }
            }
        }
    }

    private void closePools() {
        try {
            for (Runnable closePool : pools) closePool.run();
        } finally {
            pools.clear();
        }
    }

    // ---- Creating and starting ---------------------------------------------------------------

    private void initialise() throws IOException {
        Path passwordFile = folder.resolve("password");
        Files.write(passwordFile, password.getBytes(StandardCharsets.US_ASCII));
        Files.setPosixFilePermissions(passwordFile, PosixFilePermissions.fromString("rw-------"));
        if (asPostgresUser) {
            UserPrincipal postgres = folder.getFileSystem().getUserPrincipalLookupService()
                    .lookupPrincipalByName("postgres");
            Files.setOwner(folder, postgres);
            Files.setOwner(passwordFile, postgres);
        }
        try {
            run(List.of(bin.resolve("initdb").toString(), "-D", data.toString(), "-U", USER,
                    "--pwfile=" + passwordFile, "--auth=scram-sha-256", "-E", "UTF8", "--locale=C",
                    "--no-sync", "--no-instructions"));
        } finally {
            Files.deleteIfExists(passwordFile);
        }
        if (namespace != null) {
            // Clients on the namespace's own subnet (the benchmark's side of its link), by password.
            Files.write(data.resolve("pg_hba.conf"), "host all all samenet scram-sha-256\n".getBytes(StandardCharsets.US_ASCII),
                    java.nio.file.StandardOpenOption.APPEND);
        }
    }

    private void run(List<String> command) throws IOException {
        ProcessBuilder builder = new ProcessBuilder(asServerUser(command))
                .redirectErrorStream(true)
                .redirectOutput(ProcessBuilder.Redirect.appendTo(log.toFile()));
        Process process = builder.start();
        process.getOutputStream().close();
        try {
            if (!process.waitFor(START_TIMEOUT_MILLIS, TimeUnit.MILLISECONDS)) {
                process.destroyForcibly();
                throw new IOException(command.get(0) + " did not finish" + logTail());
            }
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            process.destroyForcibly();
            throw new IOException("interrupted", e);
        }
        if (process.exitValue() != 0) {
            throw new IOException(command.get(0) + " exited with " + process.exitValue() + logTail());
        }
    }

    /** Picks a free port and starts on it; a port taken in between is retried with another. */
    private void startOnFreePort() throws IOException {
        IOException last = null;
        for (int attempt = 0; attempt < 5; ++attempt) {
            try (ServerSocket probe = new ServerSocket(0, 1, InetAddress.getByName("127.0.0.1"))) {
                port = probe.getLocalPort();
            }
            launch();
            try {
                awaitReady();
                return;
            } catch (IOException e) {
                last = e;
                if (supervisor != null) {
                    signal(Stop.IMMEDIATE.signal);
                    waitForExit();
                }
            }
        }
        throw last;
    }

    private void launch() throws IOException {
        List<String> command = new ArrayList<>(List.of("sh", "-c", SUPERVISOR, "postgres-supervisor"));
        if (cpus != null) command.addAll(List.of("taskset", "-c", cpus));
        command.addAll(List.of(bin.resolve("postgres").toString(), "-D", data.toString(),
                "-c", "listen_addresses=" + host, "-c", "port=" + port,
                "-c", "unix_socket_directories=", "-c", "max_connections=200",
                "-c", "fsync=" + (durable ? "on" : "off")));
        List<String> inNamespace = new ArrayList<>();
        if (namespace != null) inNamespace.addAll(List.of("ip", "netns", "exec", namespace));
        inNamespace.addAll(asServerUser(command));
        supervisor = new ProcessBuilder(inNamespace)
                .redirectErrorStream(true)
                .redirectOutput(ProcessBuilder.Redirect.appendTo(log.toFile()))
                .start();
    }

    /** Waits until a connection succeeds, or the server exits, or the start timeout passes. */
    private void awaitReady() throws IOException {
        PGSimpleDataSource source = dataSource();
        source.setConnectTimeout(1);
        source.setSocketTimeout(2);
        long deadline = System.currentTimeMillis() + START_TIMEOUT_MILLIS;
        SQLException last = null;
        while (System.currentTimeMillis() < deadline) {
            if (!supervisor.isAlive()) {
                supervisor = null;
                throw new IOException("postgres exited at start" + logTail());
            }
            try {
                source.getConnection().close();
                return;
            } catch (SQLException e) {
                last = e;
            }
            sleep(50);
        }
        throw new IOException("postgres did not accept connections on port " + port + ": " + last + logTail());
    }

    // ---- Signals, stopping and cleaning up ---------------------------------------------------

    private void signal(String name) throws IOException {
        if (supervisor == null) throw new IllegalStateException("the server is not running");
        OutputStream control = supervisor.getOutputStream();
        control.write((name + "\n").getBytes(StandardCharsets.US_ASCII));
        control.flush();
    }

    private void waitForExit() throws IOException {
        Process process = supervisor;
        supervisor = null;
        try {
            if (!process.waitFor(STOP_TIMEOUT_MILLIS, TimeUnit.MILLISECONDS)) {
                killPostmaster();
                process.destroyForcibly().waitFor(STOP_TIMEOUT_MILLIS, TimeUnit.MILLISECONDS);
                throw new IOException("postgres did not stop; killed" + logTail());
            }
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            throw new IOException("interrupted", e);
        } finally {
            process.getOutputStream().close();
        }
    }

    /**
     * Waits until the postmaster is stopped by a signal ({@code stopped} true) or no longer is:
     * the supervisor forwards a signal a moment after it is asked to.
     */
    private void awaitPostmasterStopped(boolean stopped) throws IOException {
        Path stat = Paths.get("/proc", Long.toString(postmasterPid()), "stat");
        long deadline = System.currentTimeMillis() + STOP_TIMEOUT_MILLIS;
        for (;;) {
            // "pid (command) state ...": the state follows the last parenthesis.
            String line = new String(Files.readAllBytes(stat), StandardCharsets.US_ASCII);
            char state = line.charAt(line.lastIndexOf(')') + 2);
            if ((state == 'T') == stopped) return;
            if (System.currentTimeMillis() > deadline) {
                throw new IOException("the postmaster's state is still " + state + logTail());
            }
            sleep(1);
        }
    }

    private long postmasterPid() throws IOException {
        List<String> lines = Files.readAllLines(data.resolve("postmaster.pid"));
        if (lines.isEmpty()) throw new IOException("the postmaster's pid file is empty");
        return Long.parseLong(lines.get(0).trim());
    }

    /** Kills the postmaster named in its pid file, and so its sessions, which then exit. */
    private void killPostmaster() {
        try {
            ProcessHandle.of(postmasterPid()).ifPresent(ProcessHandle::destroyForcibly);
        } catch (IOException | NumberFormatException e) {
            // No pid file: nothing is running.
        }
    }

    private void closeQuietly() {
        try {
            close();
        } catch (IOException | RuntimeException e) {
            System.err.println("PostgresServer: cleaning up " + folder + ": " + e);
        }
    }

    private void deleteFolder() throws IOException {
        if (!Files.exists(folder)) return;
        try (Stream<Path> paths = Files.walk(folder)) {
            paths.sorted(Comparator.reverseOrder()).forEach(path -> {
                try {
                    Files.delete(path);
                } catch (IOException e) {
                    throw new UncheckedIOException(e);
                }
            });
        } catch (UncheckedIOException e) {
            throw e.getCause();
        }
    }

    /** True when the JVM runs as root: the folder it just made is root's. */
    private static boolean runningAsRoot(Path madeByUs) {
        try {
            return "root".equals(Files.getOwner(madeByUs).getName());
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
    }

    private List<String> asServerUser(List<String> command) {
        if (!asPostgresUser) return command;
        List<String> wrapped = new ArrayList<>(List.of("runuser", "-u", "postgres", "--"));
        wrapped.addAll(command);
        return wrapped;
    }

    private String logTail() {
        try {
            List<String> lines = Files.readAllLines(log, StandardCharsets.UTF_8);
            return "\n--- postgres log ---\n" + String.join("\n", lines.subList(Math.max(0, lines.size() - 20), lines.size()));
        } catch (IOException e) {
            return "";
        }
    }

    private static void sleep(long millis) throws IOException {
        try {
            Thread.sleep(millis);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            throw new IOException("interrupted", e);
        }
    }
}
