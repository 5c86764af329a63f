package com.ruxo.sales.http;

import com.ruxo.sales.httptest.Setup;
import com.ruxo.sales.httptest.TestKeys;
import com.ruxo.sales.httptest.TestServer;
import com.ruxo.sales.server.servlet.JdbcNonceStore;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Map;
import javax.sql.DataSource;

/**
 * Jetty servers behind one imagined load balancer: each runs the signature filter with the build's
 * key and a {@link JdbcNonceStore} of its own, on a data source of its own, all on one table of
 * one database, before the echo application. Close it to stop the servers (the database and the
 * data sources belong to the caller).
 */
final class Fleet implements AutoCloseable {
    private final List<TestServer> servers;

    private Fleet(List<TestServer> servers) {
        this.servers = Collections.unmodifiableList(servers);
    }

    /**
     * Starts one server per data source, its filter configured by {@code initParameters}
     * (e.g. its window), every store on {@code table}.
     */
    static Fleet start(String table, Map<String, String> initParameters, DataSource... sources)
            throws Exception {
        final List<TestServer> started = new ArrayList<>();
        try {
            for (DataSource source : sources) {
                started.add(TestServer.start(
                        Setup.filter(TestKeys.verifier(), new JdbcNonceStore(source, table))
                                .initParameters(initParameters)));
            }
        } catch (Exception | Error e) {
            for (TestServer server : started) server.close();
            throw e;
        }
        return new Fleet(started);
    }

    List<TestServer> servers() {
        return servers;
    }

    TestServer server(int i) {
        return servers.get(i);
    }

    int size() {
        return servers.size();
    }

    /** Requests that reached the application, on all servers together. */
    int hits() {
        int hits = 0;
        for (TestServer server : servers) hits += server.hits();
        return hits;
    }

    /**
     * Waits until no server has a thread serving a request, for at most {@code timeoutMillis};
     * AssertionError naming the busy servers when some still have one.
     */
    void awaitIdle(long timeoutMillis) throws InterruptedException {
        final long deadline = System.nanoTime() + timeoutMillis * 1_000_000;
        for (;;) {
            final StringBuilder busy = new StringBuilder();
            for (int i = 0; i < servers.size(); ++i) {
                final int threads = servers.get(i).busyThreads();
                if (threads != 0) busy.append(" server ").append(i).append(": ").append(threads);
            }
            if (busy.length() == 0) return;
            if (System.nanoTime() > deadline) {
                throw new AssertionError("threads still serving a request " + timeoutMillis
                        + " ms after the last answer:" + busy);
            }
            Thread.sleep(10);
        }
    }

    @Override
    public void close() {
        RuntimeException failure = null;
        for (TestServer server : servers) {
            try {
                server.close();
            } catch (RuntimeException e) {
                if (failure == null) failure = e; else failure.addSuppressed(e);
            }
        }
        if (failure != null) throw failure;
    }
}
