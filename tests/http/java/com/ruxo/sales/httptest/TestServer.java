package com.ruxo.sales.httptest;

import java.util.EnumSet;
import java.util.Map;
import javax.servlet.DispatcherType;
import javax.servlet.Filter;
import org.eclipse.jetty.server.Server;
import org.eclipse.jetty.server.ServerConnector;
import org.eclipse.jetty.servlet.FilterHolder;
import org.eclipse.jetty.servlet.ServletContextHandler;
import org.eclipse.jetty.servlet.ServletHolder;

/**
 * An embedded Jetty 9.4 on 127.0.0.1 and an ephemeral port: an optional filter in front of an
 * {@link EchoServlet} that answers every path with what the application saw. Close it to stop it.
 *
 * <pre>{@code
 * try (TestServer server = TestServer.start(new SignatureFilter(verifier, store))) {
 *     client.newCall(new Request.Builder().url(server.url("/api/orders?a=1")).build()).execute();
 *     ... server.hits() ...
 * }
 * }</pre>
 */
public final class TestServer implements AutoCloseable {
    private final Server server;
    private final int port;
    private final EchoServlet echo;

    private TestServer(Server server, int port, EchoServlet echo) {
        this.server = server;
        this.port = port;
        this.echo = echo;
    }

    /** Starts a server with {@code filter} (null for none) mapped to every path. */
    public static TestServer start(Filter filter) throws Exception {
        return start(filter, Map.of());
    }

    /** Starts a server whose filter gets {@code initParameters}. */
    public static TestServer start(Filter filter, Map<String, String> initParameters)
            throws Exception {
        return start(filter == null ? null : new FilterHolder(filter), initParameters);
    }

    /**
     * Starts a server whose filter the container makes from its class, as it does for {@code
     * web.xml}.
     */
    public static TestServer start(Class<? extends Filter> filterClass,
            Map<String, String> initParameters) throws Exception {
        return start(new FilterHolder(filterClass), initParameters);
    }

    private static TestServer start(FilterHolder filter, Map<String, String> initParameters)
            throws Exception {
        final Server server = new Server();
        final ServerConnector connector = new ServerConnector(server);
        connector.setHost("127.0.0.1");
        connector.setPort(0);
        server.addConnector(connector);
        final ServletContextHandler context = new ServletContextHandler();
        context.setContextPath("/");
        if (filter != null) {
            filter.setInitParameters(initParameters);
            context.addFilter(filter, "/*", EnumSet.of(DispatcherType.REQUEST));
        }
        final EchoServlet echo = new EchoServlet();
        context.addServlet(new ServletHolder(echo), "/*");
        server.setHandler(context);
        server.setStopAtShutdown(true);
        try {
            server.start();
            // A filter whose init fails must fail the start, not leave a server answering 503.
            if (!context.isAvailable()) throw new IllegalStateException("the context did not start");
        } catch (Exception e) {
            server.stop();
            throw e;
        }
        return new TestServer(server, connector.getLocalPort(), echo);
    }

    public int port() {
        return port;
    }

    /** "http://127.0.0.1:PORT" followed by {@code pathAndQuery}, which starts with "/". */
    public String url(String pathAndQuery) {
        return "http://127.0.0.1:" + port + pathAndQuery;
    }

    /** How many requests have reached the application. */
    public int hits() {
        return echo.hits();
    }

    /** Stops the server; IllegalStateException if it cannot. */
    @Override
    public void close() {
        try {
            server.stop();
        } catch (Exception e) {
            throw new IllegalStateException("the test server did not stop", e);
        }
    }
}
