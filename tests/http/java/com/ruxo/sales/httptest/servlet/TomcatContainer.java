package com.ruxo.sales.httptest.servlet;

import com.ruxo.sales.httptest.Container;
import com.ruxo.sales.httptest.Setup;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Comparator;
import java.util.Map;
import java.util.concurrent.Executor;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.stream.Stream;
import javax.servlet.DispatcherType;
import org.apache.catalina.Context;
import org.apache.catalina.LifecycleListener;
import org.apache.catalina.LifecycleState;
import org.apache.catalina.Wrapper;
import org.apache.catalina.connector.Connector;
import org.apache.catalina.core.NamingContextListener;
import org.apache.catalina.startup.Tomcat;
import org.apache.tomcat.util.descriptor.web.ContextResource;
import org.apache.tomcat.util.descriptor.web.ErrorPage;
import org.apache.tomcat.util.descriptor.web.FilterDef;
import org.apache.tomcat.util.descriptor.web.FilterMap;
import org.apache.tomcat.util.threads.ThreadPoolExecutor;

/**
 * An embedded Tomcat ({@code org.apache.catalina.startup.Tomcat}): Tomcat 9 from Debian's
 * libtomcat9-java as written, Tomcat 10.1 from libtomcat10-embed-java as its jakarta twin. One
 * context at "" with its own base folder, which {@link Started#stop} deletes; with a JNDI
 * resource, naming is enabled and the resource declared as context.xml would.
 */
public final class TomcatContainer implements Container {
    /** Tells apart the servers of one JVM, whose contexts' naming is named after their engines. */
    private static final AtomicInteger SERVERS = new AtomicInteger();

    private static final class Running implements Started {
        private final Tomcat tomcat;
        private final Connector connector;
        private final Path base;
        private final WebApp app;

        Running(Tomcat tomcat, Connector connector, Path base, WebApp app) {
            this.tomcat = tomcat;
            this.connector = connector;
            this.base = base;
            this.app = app;
        }

        @Override
        public int port() {
            return connector.getLocalPort();
        }

        @Override
        public int hits() {
            return app.hits.get();
        }

        /** The connector's worker threads that run a request (acceptor and poller threads are apart). */
        @Override
        public int busyThreads() {
            final Executor executor = connector.getProtocolHandler().getExecutor();
            return executor instanceof ThreadPoolExecutor ? ((ThreadPoolExecutor) executor).getActiveCount() : 0;
        }

        @Override
        public void stop() throws Exception {
            try {
                stopAndDestroy(tomcat);
            } finally {
                deleteTree(base);
            }
        }
    }

    // addServletMappingDecoded is Tomcat 9's one way to map a servlet, deprecated in 10.1.
    @SuppressWarnings("deprecation")
    @Override
    public Started start(Setup setup) throws Exception {
        final WebApp app = new WebApp(setup);
        final Path base = Files.createTempDirectory("ruxo-tomcat-");
        final Tomcat tomcat = new Tomcat();
        try {
            tomcat.setBaseDir(base.toString());
            tomcat.setHostname("127.0.0.1");
            final String name = "ruxo-tomcat-" + SERVERS.incrementAndGet();
            tomcat.getEngine().setName(name);
            final Connector connector = new Connector("HTTP/1.1");
            connector.setPort(0);
            connector.setProperty("address", "127.0.0.1");
            tomcat.setConnector(connector);
            if (!setup.resources.isEmpty()) {
                tomcat.enableNaming();
                // Only the context's naming: the server's global naming context is a static of
                // the JVM's, which a second server would take over, failing the first one's stop.
                for (LifecycleListener l : tomcat.getServer().findLifecycleListeners()) {
                    if (l instanceof NamingContextListener) tomcat.getServer().removeLifecycleListener(l);
                }
            }
            final Path docs = Files.createDirectory(base.resolve("docs"));
            final Context context = tomcat.addContext("", docs.toString());
            for (Setup.Resource r : setup.resources) {
                final ContextResource resource = new ContextResource();
                resource.setName(r.name);
                resource.setType(r.type);
                resource.setAuth("Container");
                r.properties.forEach(resource::setProperty);
                context.getNamingResources().addResource(resource);
            }
            if (app.leadingFilter != null) {
                final FilterDef leading = new FilterDef();
                leading.setFilterName(WebApp.LEADING_FILTER_NAME);
                leading.setFilter(app.leadingFilter);
                leading.setFilterClass(app.leadingFilter.getClass().getName());
                context.addFilterDef(leading);
                final FilterMap map = new FilterMap();
                map.setFilterName(WebApp.LEADING_FILTER_NAME);
                map.addURLPattern(app.filterPattern);
                context.addFilterMap(map);
            }
            if (app.hasFilter) {
                final FilterDef def = new FilterDef();
                def.setFilterName(WebApp.FILTER_NAME);
                if (app.filter != null) {
                    def.setFilter(app.filter);
                    def.setFilterClass(app.filter.getClass().getName());
                } else {
                    def.setFilterClass(app.filterClass);
                }
                def.setAsyncSupported("true");
                app.initParameters.forEach(def::addInitParameter);
                context.addFilterDef(def);
                final FilterMap map = new FilterMap();
                map.setFilterName(WebApp.FILTER_NAME);
                map.addURLPattern(app.filterPattern);
                for (String servlet : app.filterServletNames) map.addServletName(servlet);
                for (DispatcherType type : app.dispatcherTypes) map.setDispatcher(type.name());
                context.addFilterMap(map);
            }
            for (WebApp.Mapping m : app.servlets) {
                final Wrapper wrapper = Tomcat.addServlet(context, m.name, m.servlet);
                wrapper.setAsyncSupported(true);
                for (String pattern : m.patterns) context.addServletMappingDecoded(pattern, m.name);
            }
            for (Map.Entry<Integer, String> e : app.errorPages.entrySet()) {
                final ErrorPage page = new ErrorPage();
                page.setErrorCode(e.getKey());
                page.setLocation(e.getValue());
                context.addErrorPage(page);
            }
            tomcat.start();
            // A filter whose init fails leaves the context FAILED; the start must fail with it.
            if (context.getState() != LifecycleState.STARTED) {
                throw new IllegalStateException("the context did not start (" + context.getState()
                        + "): a filter's or a servlet's init failed");
            }
            if (connector.getLocalPort() <= 0) throw new IllegalStateException("the connector did not start");
            return new Running(tomcat, connector, base, app);
        } catch (Exception | Error e) {
            try {
                stopAndDestroy(tomcat);
            } catch (Exception suppressed) {
                e.addSuppressed(suppressed);
            }
            deleteTree(base);
            throw e;
        }
    }

    @Override
    public int defaultMaxBodyBytes() {
        return WebApp.defaultMaxBodyBytes();
    }

    private static void stopAndDestroy(Tomcat tomcat) throws Exception {
        try {
            tomcat.stop();
        } finally {
            tomcat.destroy();
        }
    }

    private static void deleteTree(Path root) throws IOException {
        if (!Files.exists(root)) return;
        try (Stream<Path> paths = Files.walk(root)) {
            for (Path p : (Iterable<Path>) paths.sorted(Comparator.reverseOrder())::iterator) {
                Files.deleteIfExists(p);
            }
        }
    }
}
