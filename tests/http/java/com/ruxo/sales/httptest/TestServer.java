package com.ruxo.sales.httptest;

import java.util.Map;

/**
 * A servlet container on 127.0.0.1 and an ephemeral port, running a {@link Setup}: by default the
 * signature filter, mapped for every dispatcher type, in front of an echo application that
 * answers with what it saw ({@link Seen}). It counts the requests that reach the application, and
 * tells how many of its threads are serving a request. Close it to stop it.
 *
 * <p>The container is chosen by the system property {@value #CONTAINER_PROPERTY}: {@code jetty9}
 * (the default), {@code tomcat9} or {@code tomcat10}. Its implementation is loaded by name, so
 * that the tests, which touch no servlet type, run unchanged on the javax containers (Jetty 9.4,
 * Tomcat 9, with ruxo-servlet.jar) and on the jakarta one (Tomcat 10.1, with
 * ruxo-servlet-jakarta.jar).
 *
 * <pre>{@code
 * try (TestServer server = TestServer.start(Setup.filter(verifier, store))) {
 *     client.newCall(new Request.Builder().url(server.url("/api/orders?a=1")).build()).execute();
 *     ... server.hits() ...
 * }
 * }</pre>
 */
public final class TestServer implements AutoCloseable {
    /** The system property that names the container. */
    public static final String CONTAINER_PROPERTY = "ruxo.test.container";

    private static final Map<String, String> IMPLEMENTATIONS = Map.of(
            "jetty9", "com.ruxo.sales.httptest.servlet.JettyContainer",
            "tomcat9", "com.ruxo.sales.httptest.servlet.TomcatContainer",
            "tomcat10", "com.ruxo.sales.httptest.jakarta.TomcatContainer");

    private static Container container;

    private final Container.Started started;

    private TestServer(Container.Started started) {
        this.started = started;
    }

    /** The name of the container the tests run on: jetty9, tomcat9 or tomcat10. */
    public static String containerName() {
        return System.getProperty(CONTAINER_PROPERTY, "jetty9");
    }

    private static synchronized Container container() {
        if (container == null) {
            final String name = containerName();
            final String implementation = IMPLEMENTATIONS.get(name);
            if (implementation == null) {
                throw new IllegalStateException("unknown container " + name + " in -D"
                        + CONTAINER_PROPERTY + "; known: " + IMPLEMENTATIONS.keySet());
            }
            try {
                container = (Container) Class.forName(implementation).getConstructor().newInstance();
            } catch (ReflectiveOperationException | LinkageError e) {
                throw new IllegalStateException("container " + name + " (" + implementation
                        + ") is not on the class path", e);
            }
        }
        return container;
    }

    /**
     * Starts a server running {@code setup}.
     *
     * @throws Exception when the server cannot start, including when the filter's init fails
     */
    public static TestServer start(Setup setup) throws Exception {
        return new TestServer(container().start(setup));
    }

    /** The filter's default limit on a body, in bytes, on this container's adapter. */
    public static int defaultMaxBodyBytes() {
        return container().defaultMaxBodyBytes();
    }

    public int port() {
        return started.port();
    }

    /** "http://127.0.0.1:PORT" followed by {@code pathAndQuery}, which starts with "/". */
    public String url(String pathAndQuery) {
        return "http://127.0.0.1:" + started.port() + pathAndQuery;
    }

    /** How many requests have reached the application. */
    public int hits() {
        return started.hits();
    }

    /**
     * How many of the container's threads are serving a request now, not counting its acceptor,
     * selector or poller threads and idle spares: 0 when no request is being served.
     */
    public int busyThreads() {
        return started.busyThreads();
    }

    /** Stops the server; IllegalStateException if it cannot. */
    @Override
    public void close() {
        try {
            started.stop();
        } catch (Exception e) {
            throw new IllegalStateException("the test server did not stop", e);
        }
    }
}
