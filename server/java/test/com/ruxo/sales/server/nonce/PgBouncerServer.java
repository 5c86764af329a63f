package com.ruxo.sales.server.nonce;

import java.io.IOException;
import java.net.InetAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.PosixFilePermissions;
import java.nio.file.attribute.UserPrincipal;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;
import org.postgresql.ds.PGSimpleDataSource;

/**
 * A PgBouncer (Debian's pgbouncer) in front of a {@link PostgresServer}, started on 127.0.0.1 and
 * a free port, in transaction pooling mode with {@code serverConnections} connections to the
 * database: every transaction of its clients may run on any of them. Its settings are the ones
 * the guide gives: {@code pool_mode = transaction}, {@code ignore_startup_parameters =
 * extra_float_digits} (pgjdbc sends it at login); its clients set {@code prepareThreshold=0}
 * (PgBouncer 1.18 cannot carry a server-side prepared statement from one transaction to the next).
 * The password file is the harness's own, readable by the pooler alone, deleted at close.
 */
public final class PgBouncerServer implements AutoCloseable {
    private static final long START_TIMEOUT_MILLIS = 10_000;

    private final PostgresServer database;
    private final Path folder;
    private final int port;
    private final Process process;

    private PgBouncerServer(PostgresServer database, Path folder, int port, Process process) {
        this.database = database;
        this.folder = folder;
        this.port = port;
        this.process = process;
    }

    /** Starts a pooler in transaction mode with {@code serverConnections} connections to {@code database}. */
    public static PgBouncerServer start(PostgresServer database, int serverConnections) throws IOException {
        Path bin = Paths.get(System.getProperty("ruxo.pgbouncer", "/usr/sbin/pgbouncer"));
        if (!Files.isExecutable(bin)) throw new IOException("no PgBouncer at " + bin + " (set -Druxo.pgbouncer)");
        Path folder = Files.createTempDirectory("ruxo-pgbouncer-");
        int port;
        try (ServerSocket probe = new ServerSocket(0, 1, InetAddress.getByName("127.0.0.1"))) {
            port = probe.getLocalPort();
        }
        Path users = folder.resolve("userlist.txt");
        Files.write(users, ("\"" + database.user() + "\" \"" + database.password() + "\"\n").getBytes(StandardCharsets.UTF_8));
        Files.setPosixFilePermissions(users, PosixFilePermissions.fromString("rw-------"));
        Path config = folder.resolve("pgbouncer.ini");
        Files.write(config, String.join("\n",
                "[databases]",
                "postgres = host=127.0.0.1 port=" + database.port() + " dbname=postgres",
                "[pgbouncer]",
                "listen_addr = 127.0.0.1",
                "listen_port = " + port,
                "unix_socket_dir =",
                "auth_type = scram-sha-256",
                "auth_file = " + users,
                "pool_mode = transaction",
                "default_pool_size = " + serverConnections,
                "max_client_conn = 500",
                "ignore_startup_parameters = extra_float_digits",
                "logfile = " + folder.resolve("pgbouncer.log"),
                "").getBytes(StandardCharsets.UTF_8));
        List<String> command = new ArrayList<>(List.of(bin.toString()));
        if (database.asPostgresUser()) {
            // PgBouncer runs as root only to switch to another user at once.
            UserPrincipal postgres = folder.getFileSystem().getUserPrincipalLookupService().lookupPrincipalByName("postgres");
            for (Path path : List.of(folder, users, config)) Files.setOwner(path, postgres);
            command.addAll(List.of("-u", "postgres"));
        }
        command.add(config.toString());
        Process process = new ProcessBuilder(command).redirectErrorStream(true)
                .redirectOutput(ProcessBuilder.Redirect.appendTo(folder.resolve("stdout.log").toFile())).start();
        PgBouncerServer server = new PgBouncerServer(database, folder, port, process);
        try {
            server.awaitListening();
        } catch (IOException e) {
            server.close();
            throw e;
        }
        return server;
    }

    /**
     * A data source for the database through the pooler, with the driver's timeouts of {@link
     * PostgresServer#dataSource} and {@code prepareThreshold=0}.
     */
    public PGSimpleDataSource dataSource() {
        PGSimpleDataSource source = database.dataSource();
        source.setPortNumbers(new int[] {port});
        source.setPrepareThreshold(0);
        source.setApplicationName("ruxo-tests-via-pgbouncer");
        return source;
    }

    private void awaitListening() throws IOException {
        long deadline = System.currentTimeMillis() + START_TIMEOUT_MILLIS;
        while (System.currentTimeMillis() < deadline) {
            if (!process.isAlive()) throw new IOException("pgbouncer exited at start" + logTail());
            try {
                new Socket(InetAddress.getByName("127.0.0.1"), port).close();
                return;
            } catch (IOException e) {
                try {
                    Thread.sleep(20);
                } catch (InterruptedException interrupted) {
                    Thread.currentThread().interrupt();
                    throw new IOException("interrupted", interrupted);
                }
            }
        }
        throw new IOException("pgbouncer did not listen within " + START_TIMEOUT_MILLIS + " ms" + logTail());
    }

    private String logTail() {
        StringBuilder tail = new StringBuilder();
        for (String log : new String[] {"stdout.log", "pgbouncer.log"}) {
            try {
                List<String> lines = Files.readAllLines(folder.resolve(log), StandardCharsets.UTF_8);
                tail.append("\n--- ").append(log).append(" ---\n")
                        .append(String.join("\n", lines.subList(Math.max(0, lines.size() - 10), lines.size())));
            } catch (IOException e) {
                // No such log yet.
            }
        }
        return tail.toString();
    }

    /** Stops the pooler and deletes its folder, the password file with it. */
    @Override
    public void close() throws IOException {
        process.destroy();
        try {
            if (!process.waitFor(5, TimeUnit.SECONDS)) process.destroyForcibly().waitFor(5, TimeUnit.SECONDS);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
        try (Stream<Path> paths = Files.walk(folder)) {
            for (Path path : (Iterable<Path>) paths.sorted(Comparator.reverseOrder())::iterator) Files.deleteIfExists(path);
        }
    }
}
