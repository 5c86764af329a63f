package com.ruxo.sales.http;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.ruxo.sales.httptest.TestKeys;
import com.ruxo.sales.server.nonce.PostgresServer;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.sql.Connection;
import java.sql.Statement;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.UUID;
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.logging.Handler;
import java.util.logging.Level;
import java.util.logging.LogRecord;
import java.util.logging.Logger;
import java.util.stream.Collectors;
import okhttp3.OkHttpClient;
import okhttp3.Request;
import okhttp3.Response;
import org.apache.catalina.LifecycleListener;
import org.apache.catalina.LifecycleState;
import org.apache.catalina.connector.Connector;
import org.apache.catalina.core.NamingContextListener;
import org.apache.catalina.core.StandardContext;
import org.apache.catalina.startup.Constants;
import org.apache.catalina.startup.ContextConfig;
import org.apache.catalina.startup.Tomcat;
import org.apache.tomcat.util.scan.StandardJarScanner;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * Web applications deployed on an embedded Tomcat 9 as a container deploys them: a folder with a
 * complete web.xml and the project's jars (ruxo-verify.jar, ruxo-servlet.jar) with the
 * application's classes in WEB-INF/lib, loaded by a webapp class loader of its own, then reloaded
 * or undeployed while Tomcat's leak detection watches. The JVM runs with the {@code --add-opens}
 * options of Tomcat's scripts, without which Tomcat cannot look into threads' ThreadLocals; a
 * web application that leaks on purpose shows that the detection runs.
 *
 * <p>The jars of WEB-INF/lib are named by {@code -Druxo.test.webappLib} (a path list); the
 * application's classes are not on this JVM's class path.
 */
class RedeployTest {
    /** What Tomcat logs when a stopped web application leaves something behind, or cannot check. */
    static final List<String> LEAK_SIGNS = List.of(
            "failed to remove it", "failed to stop it", "still processing a request", "--add-opens",
            "Failed to check for ThreadLocal");

    @TempDir Path dir;

    /** Tomcat's warnings and errors, from its class loader and its containers. */
    final List<LogRecord> logged = new CopyOnWriteArrayList<>();
    /** Held, since java.util.logging holds its loggers weakly. */
    final Logger catalina = Logger.getLogger("org.apache.catalina");
    final Handler recorder = new Handler() {
        @Override
        public void publish(LogRecord record) {
            if (record.getLevel().intValue() >= Level.WARNING.intValue()) logged.add(record);
        }

        @Override
        public void flush() {}

        @Override
        public void close() {}
    };

    Tomcat tomcat;
    Connector connector;

    @BeforeEach
    void recordTomcatsLog() {
        catalina.addHandler(recorder);
    }

    @AfterEach
    void stopTomcat() throws Exception {
        try {
            if (tomcat != null) {
                tomcat.stop();
                tomcat.destroy();
            }
        } finally {
            catalina.removeHandler(recorder);
            for (Thread t : threadsNamed(name -> name.equals("ruxo-test-leaking-thread"))) t.interrupt();
        }
    }

    /**
     * The control: a web application that leaves a ThreadLocal value and a thread behind is named
     * in Tomcat's log when it is reloaded, and nothing says that the check could not run.
     */
    @Test
    void tomcatsLeakDetectionSeesAWebApplicationThatLeaks() throws Exception {
        final StandardContext context = deploy(webapp("leaking", ""
                + servlet("leaking", "com.ruxo.sales.webapp.LeakingServlet", "/*")));
        final OkHttpClient client = new OkHttpClient();
        for (String answer : onSeveralThreads(() -> text(client, "/anything", 200))) assertEquals("leaking\n", answer);
        context.reload();
        assertTrue(context.getState().isAvailable(), context.getState().name());
        final List<String> leaks = leaks();
        assertTrue(leaks.stream().anyMatch(m -> m.contains("created a ThreadLocal")
                && m.contains("com.ruxo.sales.webapp.LeakingServlet$Held")), () -> "Tomcat's log: " + leaks);
        assertTrue(leaks.stream().anyMatch(m -> m.contains("ruxo-test-leaking-thread")
                && m.contains("failed to stop it")), () -> "Tomcat's log: " + leaks);
        assertFalse(leaks.stream().anyMatch(m -> m.contains("--add-opens")),
                () -> "Tomcat could not look into the threads: " + leaks);
    }

    /**
     * The signature filter made by Tomcat from web.xml, with a listener named there, serves
     * signed requests on several threads; the application is reloaded and serves again, and
     * neither the reload nor the stop leaves a ThreadLocal value or a thread behind.
     */
    @Test
    void aSignedWebApplicationReloadsAndStopsWithoutLeaks() throws Exception {
        final StandardContext context = deploy(webapp("signed", filter(Map.of(
                "keyFile", TestKeys.keyFile().toString(),
                "listener", "com.ruxo.sales.webapp.CountingListener"))
                + servlet("application", "com.ruxo.sales.webapp.CountsServlet", "/api/*", "/counts")));
        final OkHttpClient signing = new OkHttpClient.Builder().addInterceptor(new SigningInterceptor()).build();
        final OkHttpClient plain = new OkHttpClient();

        final List<String> answers = onSeveralThreads(() -> text(signing, "/api/orders?item=tea", 200));
        for (String answer : answers) assertEquals("ok tea\n", answer);
        text(plain, "/api/orders?item=tea", 401);
        final Map<String, String> before = counts(plain);
        assertEquals(Integer.toString(answers.size()), before.get("accepted"), before.toString());
        assertEquals("1", before.get("refused"), before.toString());
        assertEquals("1", before.get("made"), "one listener, made by the filter at init");
        // Everything is the web application's own: its loader loaded the filter, the check and the listener.
        assertTrue(before.get("application").startsWith("org.apache.catalina.loader."), before.toString());
        assertEquals(before.get("application"), before.get("filter"), before.toString());
        assertEquals(before.get("application"), before.get("listener"), before.toString());
        assertEquals(before.get("application"), before.get("check"), before.toString());

        context.reload();
        assertTrue(context.getState().isAvailable(), context.getState().name());
        assertEquals(List.of(), leaks(), "Tomcat's leak warnings after the reload");

        assertEquals("ok tea\n", text(signing, "/api/orders?item=tea", 200));
        final Map<String, String> after = counts(plain);
        assertNotEquals(before.get("application"), after.get("application"), "the reload's new class loader");
        assertEquals("1", after.get("accepted"), after.toString());
        assertEquals("0", after.get("refused"), after.toString());

        tomcat.stop();
        assertEquals(List.of(), leaks(), "Tomcat's leak warnings after the stop");
    }

    /**
     * A filter whose shared nonce store cannot serve (its table is missing, and the role may not
     * create it) fails the deployment; the store's threads, started by its prepare, are stopped
     * before init throws, so none remains once the application is undeployed and Tomcat names
     * none as left running.
     */
    @Test
    void aDeploymentThatFailsAtTheNonceStoreLeavesNoThreadOfIt() throws Exception {
        assertEquals(List.of(), ruxoStoreThreads(), "store threads before the test");
        try (PostgresServer db = PostgresServer.start()) {
            final String password = UUID.randomUUID().toString();
            try (Connection c = db.dataSource().getConnection(); Statement s = c.createStatement()) {
                s.execute("CREATE ROLE shop_app LOGIN PASSWORD '" + password + "'");
            }
            final Path app = webapp("no-table", filter(Map.of(
                    "keyFile", TestKeys.keyFile().toString(),
                    "nonceDataSource", "java:comp/env/jdbc/nonces"))
                    + servlet("application", "com.ruxo.sales.webapp.CountsServlet", "/api/*", "/counts"));
            Files.createDirectories(app.resolve("META-INF"));
            Files.writeString(app.resolve("META-INF/context.xml"), "<Context>\n"
                    + "  <Resource name=\"jdbc/nonces\" auth=\"Container\" type=\"javax.sql.DataSource\"\n"
                    + "            driverClassName=\"org.postgresql.Driver\"\n"
                    + "            url=\"jdbc:postgresql://127.0.0.1:" + db.port() + "/"
                    + db.dataSource().getDatabaseName() + "\"\n"
                    + "            username=\"shop_app\" password=\"" + password + "\" maxTotal=\"4\"/>\n"
                    + "</Context>\n");
            final StandardContext context = deploy(app, true);
            assertFalse(context.getState().isAvailable(), "the deployment started: " + context.getState());
            assertTrue(logged.stream().anyMatch(r -> r.getThrown() != null
                    && String.valueOf(r.getThrown().getMessage()).contains("nonce store cannot serve")),
                    "the filter's init did not fail at the store");
            tomcat.getHost().removeChild(context);
            assertEquals(LifecycleState.DESTROYED, context.getState());
            waitUntil(() -> ruxoStoreThreads().isEmpty());
            assertEquals(List.of(), ruxoStoreThreads(), "the store's threads after the undeployment");
            assertEquals(List.of(), leaks(), "Tomcat's leak warnings");
        }
    }

    // ---- The web applications -------------------------------------------------------------------

    /** A web application folder named {@code name}: a web.xml of {@code body}, and WEB-INF/lib. */
    Path webapp(String name, String body) throws IOException {
        final Path app = dir.resolve(name);
        final Path lib = Files.createDirectories(app.resolve("WEB-INF/lib"));
        for (String jar : System.getProperty("ruxo.test.webappLib").split(java.io.File.pathSeparator)) {
            final Path from = Paths.get(jar);
            Files.copy(from, lib.resolve(from.getFileName()));
        }
        Files.writeString(app.resolve("WEB-INF/web.xml"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                + "<web-app xmlns=\"http://xmlns.jcp.org/xml/ns/javaee\"\n"
                + "         xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n"
                + "         xsi:schemaLocation=\"http://xmlns.jcp.org/xml/ns/javaee"
                + " http://xmlns.jcp.org/xml/ns/javaee/web-app_4_0.xsd\"\n"
                + "         version=\"4.0\" metadata-complete=\"true\">\n"
                + body
                + "</web-app>\n", StandardCharsets.UTF_8);
        return app;
    }

    /** The signature filter with {@code parameters}, mapped to /api/* for every dispatcher type. */
    static String filter(Map<String, String> parameters) {
        final StringBuilder xml = new StringBuilder("  <filter>\n    <filter-name>signature</filter-name>\n"
                + "    <filter-class>com.ruxo.sales.server.servlet.SignatureFilter</filter-class>\n"
                + "    <async-supported>true</async-supported>\n");
        new LinkedHashMap<>(parameters).forEach((name, value) -> xml.append("    <init-param><param-name>")
                .append(name).append("</param-name><param-value>").append(value)
                .append("</param-value></init-param>\n"));
        xml.append("  </filter>\n  <filter-mapping>\n    <filter-name>signature</filter-name>\n"
                + "    <url-pattern>/api/*</url-pattern>\n");
        for (String type : List.of("REQUEST", "FORWARD", "INCLUDE", "ASYNC", "ERROR")) {
            xml.append("    <dispatcher>").append(type).append("</dispatcher>\n");
        }
        return xml.append("  </filter-mapping>\n").toString();
    }

    static String servlet(String name, String className, String... patterns) {
        final StringBuilder xml = new StringBuilder("  <servlet>\n    <servlet-name>").append(name)
                .append("</servlet-name>\n    <servlet-class>").append(className).append("</servlet-class>\n"
                        + "  </servlet>\n");
        for (String pattern : patterns) {
            xml.append("  <servlet-mapping><servlet-name>").append(name).append("</servlet-name><url-pattern>")
                    .append(pattern).append("</url-pattern></servlet-mapping>\n");
        }
        return xml.toString();
    }

    // ---- Tomcat -----------------------------------------------------------------------------------

    StandardContext deploy(Path app) throws Exception {
        return deploy(app, false);
    }

    /**
     * Starts Tomcat on 127.0.0.1 and an ephemeral port with {@code app} at the root, made as a
     * deployer makes it: web.xml read by ContextConfig (no default web.xml), META-INF/context.xml
     * when there is one, the webapp class loader; with JNDI naming when {@code naming}.
     */
    StandardContext deploy(Path app, boolean naming) throws Exception {
        tomcat = new Tomcat();
        final Path base = Files.createDirectories(dir.resolve("tomcat-" + app.getFileName()));
        Files.createDirectories(base.resolve("webapps"));
        tomcat.setBaseDir(base.toString());
        tomcat.setHostname("127.0.0.1");
        tomcat.getEngine().setName("ruxo-redeploy-" + app.getFileName());
        connector = new Connector("HTTP/1.1");
        connector.setPort(0);
        connector.setProperty("address", "127.0.0.1");
        tomcat.setConnector(connector);
        if (naming) {
            tomcat.enableNaming();
            // The context's naming alone: the server's global naming context is a static of the JVM's.
            for (LifecycleListener l : tomcat.getServer().findLifecycleListeners()) {
                if (l instanceof NamingContextListener) tomcat.getServer().removeLifecycleListener(l);
            }
        }
        final StandardContext context = new StandardContext();
        context.setName("");
        context.setPath("");
        context.setDocBase(app.toString());
        final ContextConfig config = new ContextConfig();
        config.setDefaultWebXml(Constants.NoDefaultWebXml);
        context.addLifecycleListener(config);
        final Path contextXml = app.resolve("META-INF/context.xml");
        if (Files.exists(contextXml)) context.setConfigFile(contextXml.toUri().toURL());
        final StandardJarScanner scanner = new StandardJarScanner();
        scanner.setScanClassPath(false);
        context.setJarScanner(scanner);
        tomcat.getHost().addChild(context);
        tomcat.start();
        return context;
    }

    /** Tomcat's messages that say a stopped application left something behind, or could not be checked. */
    List<String> leaks() {
        return logged.stream()
                .filter(r -> r.getLoggerName() != null && (r.getLoggerName().startsWith("org.apache.catalina.loader")
                        || r.getLoggerName().startsWith("org.apache.catalina.core")))
                .map(LogRecord::getMessage)
                .filter(m -> m != null && LEAK_SIGNS.stream().anyMatch(m::contains))
                .collect(Collectors.toList());
    }

    // ---- Requests ---------------------------------------------------------------------------------

    interface Call {
        String run() throws Exception;
    }

    /** Runs {@code call} 10 times on each of 4 threads at once; their answers. */
    static List<String> onSeveralThreads(Call call) throws Exception {
        final ExecutorService threads = Executors.newFixedThreadPool(4);
        try {
            final List<Future<String>> answers = new ArrayList<>();
            for (int i = 0; i < 40; ++i) answers.add(threads.submit(call::run));
            final List<String> out = new ArrayList<>();
            for (Future<String> f : answers) out.add(f.get());
            return out;
        } finally {
            threads.shutdownNow();
        }
    }

    /** A GET of {@code path}, which must answer {@code status}; its body. */
    String text(OkHttpClient client, String path, int status) throws IOException {
        final Request request = new Request.Builder()
                .url("http://127.0.0.1:" + connector.getLocalPort() + path).build();
        try (Response response = client.newCall(request).execute()) {
            final String body = response.body().string();
            assertEquals(status, response.code(), body);
            return body;
        }
    }

    Map<String, String> counts(OkHttpClient client) throws IOException {
        final Map<String, String> out = new LinkedHashMap<>();
        for (String line : text(client, "/counts", 200).split("\n")) {
            out.put(line.substring(0, line.indexOf('=')), line.substring(line.indexOf('=') + 1));
        }
        return out;
    }

    // ---- Threads ----------------------------------------------------------------------------------

    static List<Thread> threadsNamed(java.util.function.Predicate<String> name) {
        return Thread.getAllStackTraces().keySet().stream().filter(t -> t.isAlive() && name.test(t.getName()))
                .collect(Collectors.toList());
    }

    /** The names of the live threads of the project's nonce stores. */
    static List<String> ruxoStoreThreads() {
        return threadsNamed(name -> name.startsWith("ruxo-nonces-")).stream().map(Thread::getName)
                .collect(Collectors.toList());
    }

    /** Waits up to 5 seconds for {@code condition}. */
    static void waitUntil(java.util.function.BooleanSupplier condition) throws InterruptedException {
        for (long end = System.nanoTime() + 5_000_000_000L; !condition.getAsBoolean() && System.nanoTime() < end; ) {
            Thread.sleep(20);
        }
    }
}
