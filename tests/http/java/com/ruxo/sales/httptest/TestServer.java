package com.ruxo.sales.httptest;

import java.io.IOException;
import java.util.EnumSet;
import java.util.Map;
import java.util.concurrent.atomic.AtomicInteger;
import javax.servlet.DispatcherType;
import javax.servlet.Filter;
import javax.servlet.ServletConfig;
import javax.servlet.ServletException;
import javax.servlet.ServletRequest;
import javax.servlet.ServletResponse;
import javax.servlet.http.HttpServlet;
import org.eclipse.jetty.server.Server;
import org.eclipse.jetty.server.ServerConnector;
import org.eclipse.jetty.servlet.FilterHolder;
import org.eclipse.jetty.servlet.ServletContextHandler;
import org.eclipse.jetty.servlet.ServletHolder;
import org.eclipse.jetty.util.thread.QueuedThreadPool;

/**
 * An embedded Jetty 9.4 on 127.0.0.1 and an ephemeral port: an optional filter in front of an
 * application servlet on every path, by default an {@link EchoServlet} that answers with what the
 * application saw. It counts the requests that reach the application, and tells how many of its
 * threads are serving a request. Close it to stop it.
 *
 * <pre>{@code
 * try (TestServer server = TestServer.start(new SignatureFilter(verifier, store))) {
 *     client.newCall(new Request.Builder().url(server.url("/api/orders?a=1")).build()).execute();
 *     ... server.hits() ...
 * }
 * }</pre>
 */
public final class TestServer implements AutoCloseable {
    /** The application, counting the requests that reach it. */
    private static final class Counting extends HttpServlet {
        private static final long serialVersionUID = 1L;
        private final HttpServlet application;
        private final AtomicInteger hits = new AtomicInteger();

        Counting(HttpServlet application) {
            this.application = application;
        }

        @Override
        public void init(ServletConfig config) throws ServletException {
            super.init(config);
            application.init(config);
        }

        @Override
        public void service(ServletRequest request, ServletResponse response)
                throws ServletException, IOException {
            hits.incrementAndGet();
            application.service(request, response);
        }
    }

    private final Server server;
    private final int port;
    private final Counting application;

    private TestServer(Server server, int port, Counting application) {
        this.server = server;
        this.port = port;
        this.application = application;
    }

    /** Starts a server with {@code filter} (null for none) mapped to every path. */
    public static TestServer start(Filter filter) throws Exception {
        return start(filter, Map.of());
    }

    /** Starts a server whose filter gets {@code initParameters}. */
    public static TestServer start(Filter filter, Map<String, String> initParameters)
            throws Exception {
        return start(filter == null ? null : new FilterHolder(filter), initParameters, new EchoServlet());
    }

    /** Starts a server with {@code filter} (null for none) in front of {@code application}. */
    public static TestServer start(Filter filter, HttpServlet application) throws Exception {
        return start(filter == null ? null : new FilterHolder(filter), Map.of(), application);
    }

    /**
     * Starts a server whose filter the container makes from its class, as it does for {@code
     * web.xml}.
     */
    public static TestServer start(Class<? extends Filter> filterClass,
            Map<String, String> initParameters) throws Exception {
        return start(new FilterHolder(filterClass), initParameters, new EchoServlet());
    }

    private static TestServer start(FilterHolder filter, Map<String, String> initParameters,
            HttpServlet servlet) throws Exception {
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
        final Counting application = new Counting(servlet);
        context.addServlet(new ServletHolder(application), "/*");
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
        return new TestServer(server, connector.getLocalPort(), application);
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
        return application.hits.get();
    }

    /**
     * How many of Jetty's threads are serving a request now: the pool's threads that run a job,
     * less the connector's own acceptor and selector threads and the idle spares. 0 when no
     * request is being served.
     */
    public int busyThreads() {
        return ((QueuedThreadPool) server.getThreadPool()).getUtilizedThreads();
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
