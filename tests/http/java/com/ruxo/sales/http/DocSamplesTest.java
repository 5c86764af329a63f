package com.ruxo.sales.http;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.ruxo.sales.httptest.TestKeys;
import com.ruxo.sales.httptest.WireRequest;
import com.ruxo.sales.server.SignatureVerifier;
import com.ruxo.sales.server.check.InboundRequest;
import com.ruxo.sales.server.check.Refusal;
import com.ruxo.sales.server.check.SignatureCheck;
import com.ruxo.sales.server.check.SignatureListener;
import com.ruxo.sales.server.check.Verdict;
import java.io.IOException;
import java.io.OutputStream;
import java.io.PrintStream;
import java.io.StringWriter;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.Optional;
import java.util.Set;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import javax.servlet.ServletException;
import javax.servlet.http.HttpServlet;
import javax.servlet.http.HttpServletRequest;
import javax.servlet.http.HttpServletResponse;
import javax.tools.JavaCompiler;
import javax.tools.ToolProvider;
import okhttp3.HttpUrl;
import okhttp3.OkHttpClient;
import okhttp3.Request;
import okhttp3.Response;
import org.eclipse.jetty.server.Server;
import org.eclipse.jetty.server.ServerConnector;
import org.eclipse.jetty.servlet.ErrorPageErrorHandler;
import org.eclipse.jetty.servlet.ServletHolder;
import org.eclipse.jetty.webapp.WebAppContext;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.DynamicTest;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.TestFactory;
import org.junit.jupiter.api.io.TempDir;
import org.w3c.dom.Element;

/**
 * The guides' samples, so that they cannot drift from the code ({@link GuideSamples} reads them):
 * every Java sample is compiled (warnings are errors) and those that run are run, the client and
 * server samples against each other; every web.xml sample is deployed as the webapp's whole
 * web.xml on Jetty's WebAppContext, with the compiled samples as its classes, and serves the app's
 * client through the filter while no unsigned dispatch gets in. The JNDI samples are deployed by
 * {@code JndiNonceStoreTest}, on Tomcat with a PostgreSQL.
 */
class DocSamplesTest {
    /** The guide whose Java blocks may be fragments (lines of an app), not whole files. */
    static final String FRAGMENTS_ALLOWED = "android.md";
    static final String JAVAEE = "http://xmlns.jcp.org/xml/ns/javaee";
    /** The packages that a sample needs the JDBC driver and HikariCP for. */
    static final List<String> JDBC_IMPORTS = List.of("import org.postgresql.", "import com.zaxxer.hikari.");

    @TempDir static Path work;
    static Path classes;
    static URLClassLoader samples;
    /** The classes of the samples that were compiled. */
    static final Set<String> compiled = new java.util.TreeSet<>();
    static final AtomicInteger webapps = new AtomicInteger();

    @BeforeAll
    static void compileTheJavaSamples() throws Exception {
        final boolean jdbc = loadable("org.postgresql.ds.PGSimpleDataSource") && loadable("com.zaxxer.hikari.HikariConfig");
        final Path sources = Files.createDirectories(work.resolve("src"));
        classes = Files.createDirectories(work.resolve("classes"));
        final List<String> files = new ArrayList<>();
        for (GuideSamples.Sample sample : GuideSamples.marked(GuideSamples.COMPILED)) {
            assertEquals("java", sample.language, sample.toString());
            final Matcher name = Pattern.compile("^public final class (\\w+)", Pattern.MULTILINE).matcher(sample.text);
            assertTrue(name.find(), sample + " has no public final class");
            if (!jdbc && JDBC_IMPORTS.stream().anyMatch(sample.text::contains)) continue;
            final Path file = sources.resolve(name.group(1) + ".java");
            assertFalse(Files.exists(file), "two samples named " + name.group(1));
            Files.writeString(file, sample.text);
            files.add(file.toString());
            compiled.add(name.group(1));
        }
        final JavaCompiler javac = ToolProvider.getSystemJavaCompiler();
        final List<String> args = new ArrayList<>(List.of("-Xlint:all", "-Werror", "-d", classes.toString(),
                "-cp", System.getProperty("java.class.path")));
        args.addAll(files);
        final StringWriter errors = new StringWriter();
        final PrintStream err = new PrintStream(new OutputStream() {
            @Override
            public void write(int b) {
                errors.write(b);
            }
        }, true, StandardCharsets.UTF_8);
        assertEquals(0, javac.run(null, null, err, args.toArray(new String[0])),
                () -> "the samples do not compile:\n" + errors);
        samples = new URLClassLoader(new URL[] {classes.toUri().toURL()}, DocSamplesTest.class.getClassLoader());
    }

    @AfterAll
    static void closeTheSamples() throws IOException {
        if (samples != null) samples.close();
    }

    @Test
    void everyCodeSampleIsWholeAndMarkedForATest() throws Exception {
        final Set<String> xmlMarkers =
                Set.of(GuideSamples.WEB_XML, GuideSamples.JNDI_WEB_XML, GuideSamples.JNDI_CONTEXT_XML);
        for (GuideSamples.Sample sample : GuideSamples.all()) {
            if (sample.language.equals("xml")) {
                assertTrue(xmlMarkers.contains(sample.marker), sample + ": an xml block that no test deploys");
                final Element root = sample.root();
                if (sample.marker.equals(GuideSamples.JNDI_CONTEXT_XML)) {
                    assertEquals("Context", root.getTagName(), sample.toString());
                } else {
                    assertEquals("web-app", root.getLocalName(), sample.toString());
                    assertEquals(JAVAEE, root.getNamespaceURI(), sample.toString());
                }
            } else if (sample.language.equals("java") && !sample.guide.equals(FRAGMENTS_ALLOWED)) {
                assertTrue(sample.marker.equals(GuideSamples.COMPILED) || sample.marker.startsWith(GuideSamples.AS_TEXT),
                        sample + ": a java block that is neither compiled nor marked as text");
            }
        }
        GuideSamples.theOne(GuideSamples.JNDI_WEB_XML);
        GuideSamples.theOne(GuideSamples.JNDI_CONTEXT_XML);
        // The samples a guide builds on another's: the server guide's servlet, the Android guide's client.
        assertTrue(compiled.containsAll(List.of("OrdersServlet", "OrdersClient")), compiled::toString);
    }

    @Test
    void theVerifyingSampleHandsBackTheSignedPairsAlone() throws Exception {
        final byte[] key = Files.readAllBytes(TestKeys.keyFile());
        final Class<?> queries = samples.loadClass("SignedQueries");
        final Object signedQueries = queries.getConstructor(byte[].class).newInstance((Object) key);
        final Method parameters = queries.getMethod("parameters", String.class);
        final String signed = signedWith(key, "to=J%C3%BCrgen&n=2");
        assertEquals(Optional.of(Map.of("to", "J\u00fcrgen", "n", "2")), call(parameters, signedQueries, signed));
        assertEquals(Optional.empty(), call(parameters, signedQueries, signed.replace("n=2", "n=3")));
        assertEquals(Optional.empty(), call(parameters, signedQueries, (Object) null));
    }

    @Test
    void theEmbeddedServerServesTheAppsClient() throws Exception {
        final Server server = (Server) samples.loadClass("OrdersServer")
                .getMethod("start", byte[].class, String.class, int.class)
                .invoke(null, Files.readAllBytes(TestKeys.keyFile()), "127.0.0.1", 0);
        try {
            final int port = ((ServerConnector) server.getConnectors()[0]).getLocalPort();
            theClientIsServedAndNoCopyTwice(port);
        } finally {
            server.stop();
        }
    }

    @Test
    void theCheckServesAPlainHttpServer() throws Exception {
        // The same check behind the JDK's own HTTP server, which is no servlet container.
        final com.sun.net.httpserver.HttpServer server = (com.sun.net.httpserver.HttpServer) samples
                .loadClass("PlainOrdersServer")
                .getMethod("start", byte[].class, String.class, int.class)
                .invoke(null, Files.readAllBytes(TestKeys.keyFile()), "127.0.0.1", 0);
        try {
            final int port = server.getAddress().getPort();
            final OkHttpClient signing = new OkHttpClient.Builder().addInterceptor(new SigningInterceptor()).build();
            final Request find = new Request.Builder()
                    .url(HttpUrl.get("http://127.0.0.1:" + port + "/api/orders").newBuilder()
                            .addQueryParameter("item", "green tea & 100%").build())
                    .build();
            try (Response response = signing.newCall(find).execute()) {
                assertEquals(200, response.code());
                assertEquals("found green tea & 100%", response.body().string());
            }
            final WireRequest captured = WireRequest.of(SignedCapture.sign(find.newBuilder()
                    .url(find.url().newBuilder().encodedPath("/api/other").build()).build()));
            assertEquals(200, captured.sendTo(port).status);
            assertEquals(401, captured.sendTo(port).status, "a replay");
            try (Response unsigned = new OkHttpClient().newCall(new Request.Builder()
                    .url("http://127.0.0.1:" + port + "/api/orders?item=tea").build()).execute()) {
                assertEquals(401, unsigned.code());
                assertEquals("refused\n", unsigned.body().string());
            }
        } finally {
            server.stop(0);
        }
    }

    @Test
    void theKeyRingSampleNamesTheKeyThatVerified() throws Exception {
        final Path newKey = work.resolve("new.key");
        Files.write(newKey, aKey());
        final Class<?> rotating = samples.loadClass("RotatingKeys");
        final Object keys = rotating.getConstructor(Path.class, Path.class).newInstance(newKey, TestKeys.keyFile());
        final Method keyLabel = rotating.getMethod("keyLabel", String.class);
        assertEquals(Optional.of("2027-01"), call(keyLabel, keys, signedWith(Files.readAllBytes(newKey), "a=1")));
        final String underOld = signedWith(Files.readAllBytes(TestKeys.keyFile()), "a=1");
        assertEquals(Optional.of("2025-06"), call(keyLabel, keys, underOld));
        assertEquals(Optional.empty(), call(keyLabel, keys, signedWith(aKey(), "a=1")), "a key not in the ring");
        assertEquals(Optional.empty(), call(keyLabel, keys, underOld.replace("a=1", "a=2")));

        // The check over both: the app's request, signed by the build's library with the old key.
        final SignatureCheck check = (SignatureCheck) rotating.getMethod("check").invoke(keys);
        final Verdict verdict = check.check(inbound(WireRequest.of(SignedCapture.sign(
                new Request.Builder().url("http://127.0.0.1/api/orders?item=tea").build()))));
        assertTrue(verdict.accepted(), () -> "refused: " + verdict.rejection().refusal());
        assertEquals("2025-06", verdict.acceptance().keyLabel());
    }

    @Test
    void theListenerSampleCountsAcceptancesByKeyAndRefusalsByReason() throws Exception {
        final Class<?> counts = samples.loadClass("RequestCounts");
        final SignatureCheck check = SignatureCheck.builder(TestKeys.verifier())
                .listener((SignatureListener) counts.getConstructor().newInstance())
                .build();
        final WireRequest signed = WireRequest.of(SignedCapture.sign(
                new Request.Builder().url("http://127.0.0.1/api/orders?item=tea").build()));
        assertTrue(check.check(inbound(signed)).accepted());
        assertFalse(check.check(inbound(signed)).accepted());
        assertFalse(check.check(inbound(signed.withQuery("item=tea"))).accepted());
        assertEquals(1L, counts.getMethod("acceptedUnder", String.class).invoke(null, SignatureVerifier.DEFAULT_KEY_LABEL));
        assertEquals(0L, counts.getMethod("acceptedUnder", String.class).invoke(null, "2027-01"));
        final Method refusedFor = counts.getMethod("refusedFor", Refusal.class);
        assertEquals(1L, refusedFor.invoke(null, Refusal.REPLAY));
        assertEquals(1L, refusedFor.invoke(null, Refusal.NO_SIGNATURE));
        assertEquals(0L, refusedFor.invoke(null, Refusal.TIME));
    }

    @Test
    void theNonceStoreSamplesCompile() {
        assumeTrue(loadable("org.postgresql.ds.PGSimpleDataSource") && loadable("com.zaxxer.hikari.HikariConfig"),
                "the nonce store's samples need the JDBC driver and HikariCP on the class path");
        // They name a database host that does not exist here: compiled, never run.
        assertTrue(compiled.containsAll(List.of("SharedNonces", "NonceShards")), compiled::toString);
    }

    @TestFactory
    List<DynamicTest> eachWebXmlServesTheAppThroughTheFilter() throws IOException {
        final List<DynamicTest> tests = new ArrayList<>();
        for (GuideSamples.Sample sample : GuideSamples.marked(GuideSamples.WEB_XML)) {
            tests.add(DynamicTest.dynamicTest(sample.toString(), () -> deployAndServe(sample)));
        }
        assertFalse(tests.isEmpty(), "the guides hold no web.xml sample");
        return tests;
    }

    /**
     * Deploys the sample as the whole web.xml of a webapp whose classes are the compiled samples,
     * with this build's key file in place of the sample's, beside a servlet outside the filter's
     * mapping that hands its unsigned requests into it and an error page under it.
     */
    private static void deployAndServe(GuideSamples.Sample sample) throws Exception {
        final Map<String, String> parameters = GuideSamples.initParameters(sample.root());
        final String keyFile = parameters.get("keyFile");
        assertNotNull(keyFile, sample + " names no keyFile");
        final Path root = work.resolve("webapp-" + webapps.incrementAndGet());
        final Path webInf = Files.createDirectories(root.resolve("WEB-INF"));
        Files.writeString(webInf.resolve("web.xml"), sample.text.replace(keyFile, TestKeys.keyFile().toString()));

        final Server server = new Server();
        final ServerConnector connector = new ServerConnector(server);
        connector.setHost("127.0.0.1");
        connector.setPort(0);
        server.addConnector(connector);
        final WebAppContext context = new WebAppContext();
        context.setContextPath("/");
        context.setResourceBase(root.toString());
        context.setTempDirectory(Files.createDirectories(root.resolve("tmp")).toFile());
        context.setDefaultsDescriptor(null);
        context.setExtraClasspath(classes.toString());
        context.setThrowUnavailableOnStartupException(true);
        final ServletHolder handingOn = new ServletHolder(new HandingOn());
        handingOn.setAsyncSupported(true);
        context.addServlet(handingOn, "/public/*");
        final ErrorPageErrorHandler errors = new ErrorPageErrorHandler();
        errors.addErrorPage(404, "/api/orders");
        context.setErrorHandler(errors);
        server.setHandler(context);
        try {
            server.start();
            final int port = connector.getLocalPort();
            theClientIsServedAndNoCopyTwice(port);
            // No unsigned way in: a forward, an include, an async dispatch, an error page.
            for (String path : List.of("/public/forward", "/public/include", "/public/async", "/nothing")) {
                try (Response response = new OkHttpClient().newCall(new Request.Builder()
                        .url("http://127.0.0.1:" + port + path).build()).execute()) {
                    final String body = response.body().string();
                    assertEquals(path.equals("/public/include") ? 200 : 401, response.code(), path);
                    assertFalse(body.contains("found"), path + " reached the orders servlet: " + body);
                }
            }
            if (parameters.containsKey("listener")) {
                // The webapp's own instance of the listener's class, made by the filter.
                final Class<?> counts = context.getClassLoader().loadClass(parameters.get("listener"));
                final Method refusedFor = counts.getMethod("refusedFor", Refusal.class);
                assertEquals(4L, counts.getMethod("acceptedUnder", String.class)
                        .invoke(null, SignatureVerifier.DEFAULT_KEY_LABEL), "acceptances");
                assertEquals(1L, refusedFor.invoke(null, Refusal.REPLAY));
                assertEquals(1L, refusedFor.invoke(null, Refusal.NO_SIGNATURE));
                assertEquals(4L, refusedFor.invoke(null, Refusal.UNVERIFIED_DISPATCH));
            }
        } finally {
            server.stop();
        }
    }

    /**
     * The Android guide's client against a server with the server guide's servlet at /api/orders
     * behind the filter: its three calls are served; a copy of a signed request is served once and
     * an unsigned request never. Four acceptances, a replay and a request without a signature.
     */
    private static void theClientIsServedAndNoCopyTwice(int port) throws Exception {
        final String base = "http://127.0.0.1:" + port;
        final Class<?> clientClass = samples.loadClass("OrdersClient");
        final Object client = clientClass.getConstructor(String.class).newInstance(base);
        assertEquals("found green tea & 100%",
                call(clientClass.getMethod("find", String.class), client, "green tea & 100%"));
        assertEquals("ordered 3 北京烤鸭", call(clientClass.getMethod("order", String.class, int.class), client, "北京烤鸭", 3));
        assertEquals("updated 7 with 10 bytes",
                call(clientClass.getMethod("update", String.class, String.class), client, "7", "{\"n\":\"é\"}"));
        final WireRequest captured = WireRequest.of(SignedCapture.sign(
                new Request.Builder().url(base + "/api/orders?item=tea").build()));
        assertEquals(200, captured.sendTo(port).status);
        assertEquals(401, captured.sendTo(port).status, "a replay");
        try (Response unsigned = new OkHttpClient().newCall(
                new Request.Builder().url(base + "/api/orders?item=tea").build()).execute()) {
            assertEquals(401, unsigned.code());
        }
    }

    /** A servlet outside the filter's mapping that hands its request to /api/orders unsigned. */
    static final class HandingOn extends HttpServlet {
        private static final long serialVersionUID = 1L;
        private static final String TARGET = "/api/orders?item=tea";

        @Override
        protected void doGet(HttpServletRequest request, HttpServletResponse response)
                throws ServletException, IOException {
            switch (request.getPathInfo()) {
                case "/forward":
                    request.getRequestDispatcher(TARGET).forward(request, response);
                    break;
                case "/include":
                    request.getRequestDispatcher(TARGET).include(request, response);
                    break;
                case "/async":
                    request.startAsync().dispatch(TARGET);
                    break;
                default:
                    response.sendError(HttpServletResponse.SC_NOT_FOUND);
            }
        }
    }

    private static InboundRequest inbound(WireRequest wire) {
        final InboundRequest.Builder request = InboundRequest.builder(wire.method, wire.path).query(wire.query)
                .header("Host", wire.host);
        if (wire.contentType != null) request.header("Content-Type", wire.contentType);
        return request.body(wire.body).build();
    }

    /** params signed under key, as the app's library signs them. */
    private static String signedWith(byte[] key, String params) {
        return new String(new SignatureVerifier(key).sign(params.getBytes(StandardCharsets.US_ASCII)),
                StandardCharsets.US_ASCII);
    }

    /** A new key that a key file may hold: 28 bytes, no 0x00 or 0xFF, no line ending last. */
    private static byte[] aKey() {
        final byte[] key = new byte[28];
        new java.security.SecureRandom().nextBytes(key);
        for (int i = 0; i < key.length; ++i) key[i] = (byte) ('A' + (key[i] & 0x3F) % 26);
        return key;
    }

    private static boolean loadable(String name) {
        try {
            Class.forName(name, false, DocSamplesTest.class.getClassLoader());
            return true;
        } catch (ClassNotFoundException e) {
            return false;
        }
    }

    private static Object call(Method method, Object target, Object... args) throws Exception {
        try {
            return method.invoke(target, args);
        } catch (InvocationTargetException e) {
            throw (Exception) e.getCause();
        }
    }
}
