package com.ruxo.sales.http;

import com.ruxo.sales.httptest.Setup;
import com.ruxo.sales.httptest.TestKeys;
import com.ruxo.sales.httptest.TestServer;
import com.ruxo.sales.server.nonce.JdbcNonceStore;
import com.ruxo.sales.server.nonce.NonceStore;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Map;
import javax.sql.DataSource;

/**
 * Jetty servers behind one imagined load balancer: each runs the signature filter with the build's
 * key and a nonce store of its own, before the echo application; the stores share their records
 * (one table of one database, or shards of several). Close it to stop the servers and the stores
 * it made (the databases and the data sources belong to the caller).
 */
final class Fleet implements AutoCloseable {
    /** Makes server {@code server}'s nonce store. */
    interface Stores {
        NonceStore make(int server) throws Exception;
    }

    private final List<TestServer> servers;
    private final List<NonceStore> stores;

    private Fleet(List<TestServer> servers, List<NonceStore> stores) {
        this.servers = Collections.unmodifiableList(servers);
        this.stores = Collections.unmodifiableList(stores);
    }

    /**
     * Starts one server per data source, its filter configured by {@code initParameters} (e.g.
     * its window), each with a {@link JdbcNonceStore} on its data source and {@code table}.
     */
    static Fleet start(String table, Map<String, String> initParameters, DataSource... sources) throws Exception {
        return start(initParameters, sources.length, server -> new JdbcNonceStore(sources[server], table));
    }

    /** Starts {@code count} servers, server i with the store {@code stores} makes for it. */
    static Fleet start(Map<String, String> initParameters, int count, Stores stores) throws Exception {
        final List<TestServer> started = new ArrayList<>();
        final List<NonceStore> made = new ArrayList<>();
        try {
            for (int i = 0; i < count; ++i) {
                made.add(stores.make(i));
                started.add(TestServer.start(Setup.filter(TestKeys.verifier(), made.get(i)).initParameters(initParameters)));
            }
        } catch (Exception | Error e) {
            new Fleet(started, made).close();
            throw e;
        }
        return new Fleet(started, made);
    }

    List<TestServer> servers() {
        return servers;
    }

    TestServer server(int i) {
        return servers.get(i);
    }

    /** Server {@code i}'s nonce store. */
    NonceStore store(int i) {
        return stores.get(i);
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

    /** Stops the servers, then closes the stores. */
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
        for (NonceStore store : stores) {
            try {
                if (store instanceof AutoCloseable) ((AutoCloseable) store).close();
            } catch (Exception e) {
                final RuntimeException closing = new IllegalStateException("a store did not close", e);
                if (failure == null) failure = closing; else failure.addSuppressed(closing);
            }
        }
        if (failure != null) throw failure;
    }
}
