package com.ruxo.sales.httptest.servlet;

import com.ruxo.sales.httptest.Container;
import com.ruxo.sales.httptest.Setup;
import java.util.EnumSet;
import java.util.Map;
import javax.servlet.DispatcherType;
import org.eclipse.jetty.server.Server;
import org.eclipse.jetty.server.ServerConnector;
import org.eclipse.jetty.servlet.ErrorPageErrorHandler;
import org.eclipse.jetty.servlet.FilterHolder;
import org.eclipse.jetty.servlet.FilterMapping;
import org.eclipse.jetty.servlet.ServletContextHandler;
import org.eclipse.jetty.servlet.ServletHolder;
import org.eclipse.jetty.util.thread.QueuedThreadPool;

/** An embedded Jetty 9.4 (Debian's libjetty9-java): one servlet context at "/". */
public final class JettyContainer implements Container {
    private static final class Running implements Started {
        private final Server server;
        private final int port;
        private final WebApp app;

        Running(Server server, int port, WebApp app) {
            this.server = server;
            this.port = port;
            this.app = app;
        }

        @Override
        public int port() {
            return port;
        }

        @Override
        public int hits() {
            return app.hits.get();
        }

        /** The pool's threads that run a job, less the acceptor and selector threads and idle spares. */
        @Override
        public int busyThreads() {
            return ((QueuedThreadPool) server.getThreadPool()).getUtilizedThreads();
        }

        @Override
        public void stop() throws Exception {
            server.stop();
        }
    }

    @Override
    public Started start(Setup setup) throws Exception {
        if (!setup.resources.isEmpty()) {
            throw new UnsupportedOperationException("JNDI resources are set up on Tomcat only");
        }
        final WebApp app = new WebApp(setup);
        final Server server = new Server();
        final ServerConnector connector = new ServerConnector(server);
        connector.setHost("127.0.0.1");
        connector.setPort(0);
        server.addConnector(connector);
        final ServletContextHandler context = new ServletContextHandler();
        context.setContextPath("/");
        if (app.leadingFilter != null) {
            final FilterHolder leading = new FilterHolder(app.leadingFilter);
            leading.setName(WebApp.LEADING_FILTER_NAME);
            context.addFilter(leading, app.filterPattern, EnumSet.of(DispatcherType.REQUEST));
        }
        if (app.hasFilter) {
            final FilterHolder filter = app.filter != null
                    ? new FilterHolder(app.filter) : new FilterHolder();
            if (app.filter == null) filter.setClassName(app.filterClass);
            filter.setName(WebApp.FILTER_NAME);
            filter.setAsyncSupported(true);
            filter.setInitParameters(app.initParameters);
            context.addFilter(filter, app.filterPattern, app.dispatcherTypes);
            if (!app.filterServletNames.isEmpty()) {
                final FilterMapping byName = new FilterMapping();
                byName.setFilterName(WebApp.FILTER_NAME);
                byName.setServletNames(app.filterServletNames.toArray(new String[0]));
                byName.setDispatcherTypes(app.dispatcherTypes);
                context.getServletHandler().addFilterMapping(byName);
            }
        }
        for (WebApp.Mapping m : app.servlets) {
            final ServletHolder holder = new ServletHolder(m.name, m.servlet);
            holder.setAsyncSupported(true);
            for (String pattern : m.patterns) context.addServlet(holder, pattern);
        }
        if (!app.errorPages.isEmpty()) {
            final ErrorPageErrorHandler errors = new ErrorPageErrorHandler();
            for (Map.Entry<Integer, String> e : app.errorPages.entrySet()) {
                errors.addErrorPage(e.getKey(), e.getValue());
            }
            context.setErrorHandler(errors);
        }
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
        return new Running(server, connector.getLocalPort(), app);
    }

    @Override
    public int defaultMaxBodyBytes() {
        return WebApp.defaultMaxBodyBytes();
    }
}
