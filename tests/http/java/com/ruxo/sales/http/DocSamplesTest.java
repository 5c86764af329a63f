package com.ruxo.sales.http;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.ruxo.sales.httptest.Setup;
import com.ruxo.sales.httptest.TestKeys;
import com.ruxo.sales.httptest.TestServer;
import com.ruxo.sales.httptest.WireRequest;
import com.ruxo.sales.server.SignatureVerifier;
import com.ruxo.sales.server.servlet.SignatureFilter;
import java.io.ByteArrayInputStream;
import java.io.IOException;
import java.io.StringWriter;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.EnumSet;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.Optional;
import java.util.Set;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import javax.tools.JavaCompiler;
import javax.tools.ToolProvider;
import javax.xml.parsers.DocumentBuilderFactory;
import okhttp3.OkHttpClient;
import okhttp3.Request;
import okhttp3.Response;
import org.eclipse.jetty.server.Server;
import org.eclipse.jetty.server.ServerConnector;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.w3c.dom.Element;
import org.w3c.dom.NodeList;

/**
 * The guides' samples, so that they cannot drift from the code: every java block marked
 * {@code <!-- compiled sample -->} in docs/*.md is compiled (warnings are errors), the client and
 * server samples are run against each other, and the web.xml block marked {@code <!-- checked
 * sample -->} configures a real Jetty, whose filter it maps so that no unsigned dispatch gets in.
 */
class DocSamplesTest {
    static final Pattern BLOCK =
            Pattern.compile("<!-- (compiled|checked) sample -->\\n```(\\w+)\\n(.*?)\\n```", Pattern.DOTALL);

    @TempDir Path classes;

    /** The marked blocks of one guide: its kind ("compiled", "checked") and text. */
    static List<String[]> blocks(String guide) throws IOException {
        final Path docs = Paths.get(System.getProperty("ruxo.docsDir"));
        final String text = Files.readString(docs.resolve(guide));
        final List<String[]> out = new ArrayList<>();
        for (Matcher m = BLOCK.matcher(text); m.find(); ) out.add(new String[] {m.group(1), m.group(2), m.group(3)});
        return out;
    }

    static List<String> marked(String guide, String kind, String language) throws IOException {
        final List<String> out = new ArrayList<>();
        for (String[] b : blocks(guide)) {
            if (b[0].equals(kind)) {
                assertEquals(language, b[1], guide + ": a " + kind + " sample of " + b[1]);
                out.add(b[2]);
            }
        }
        return out;
    }

    @Test
    void theJavaSamplesCompileAndTheClientTalksToTheServer() throws Exception {
        final List<String> sources = new ArrayList<>();
        sources.addAll(marked("android.md", "compiled", "java"));
        sources.addAll(marked("server.md", "compiled", "java"));
        assertEquals(4, sources.size(), "the compiled samples of android.md and server.md");
        final List<String> files = new ArrayList<>();
        for (String source : sources) {
            final Matcher name = Pattern.compile("public final class (\\w+)").matcher(source);
            assertTrue(name.find(), "a sample without a public class");
            final Path file = classes.resolve(name.group(1) + ".java");
            Files.writeString(file, source);
            files.add(file.toString());
        }
        final JavaCompiler javac = ToolProvider.getSystemJavaCompiler();
        final List<String> args = new ArrayList<>(List.of("-Xlint:all", "-Werror", "-d", classes.toString(),
                "-cp", System.getProperty("java.class.path")));
        args.addAll(files);
        final StringWriter errors = new StringWriter();
        final int status = javac.run(null, null, new java.io.PrintStream(new java.io.OutputStream() {
            @Override
            public void write(int b) {
                errors.write(b);
            }
        }, true, StandardCharsets.UTF_8), args.toArray(new String[0]));
        assertEquals(0, status, () -> "the samples do not compile:\n" + errors);

        try (URLClassLoader loader = new URLClassLoader(new URL[] {classes.toUri().toURL()},
                getClass().getClassLoader())) {
            // The verify-then-parse sample: the pairs of a strictly signed query, nothing else.
            final byte[] key = Files.readAllBytes(TestKeys.keyFile());
            final Class<?> queries = loader.loadClass("SignedQueries");
            final Object signedQueries = queries.getConstructor(byte[].class).newInstance((Object) key);
            final Method parameters = queries.getMethod("parameters", String.class);
            final String signed = new String(new SignatureVerifier(key).sign(
                    "to=J%C3%BCrgen&n=2".getBytes(StandardCharsets.US_ASCII)), StandardCharsets.US_ASCII);
            assertEquals(Optional.of(Map.of("to", "J\u00fcrgen", "n", "2")), call(parameters, signedQueries, signed));
            assertEquals(Optional.empty(), call(parameters, signedQueries, signed.replace("n=2", "n=3")));
            assertEquals(Optional.empty(), call(parameters, signedQueries, (Object) null));

            final Method start = loader.loadClass("OrdersServer")
                    .getMethod("start", byte[].class, String.class, int.class);
            final Server server = (Server) start.invoke(null, Files.readAllBytes(TestKeys.keyFile()), "127.0.0.1", 0);
            try {
                final String base = "http://127.0.0.1:" + ((ServerConnector) server.getConnectors()[0]).getLocalPort();
                final Class<?> clientClass = loader.loadClass("OrdersClient");
                final Object client = clientClass.getConstructor(String.class).newInstance(base);
                assertEquals("found green tea & 100%",
                        call(clientClass.getMethod("find", String.class), client, "green tea & 100%"));
                assertEquals("ordered 3 北京烤鸭",
                        call(clientClass.getMethod("order", String.class, int.class), client, "北京烤鸭", 3));
                assertEquals("updated 7 with 10 bytes",
                        call(clientClass.getMethod("update", String.class, String.class), client, "7", "{\"n\":\"é\"}"));
                try (Response unsigned = new OkHttpClient().newCall(
                        new Request.Builder().url(base + "/api/orders?item=tea").build()).execute()) {
                    assertEquals(401, unsigned.code());
                }
            } finally {
                server.stop();
            }

            // The same check behind the JDK's own HTTP server, which is no servlet container.
            final Object plain = loader.loadClass("PlainOrdersServer")
                    .getMethod("start", byte[].class, String.class, int.class)
                    .invoke(null, Files.readAllBytes(TestKeys.keyFile()), "127.0.0.1", 0);
            final com.sun.net.httpserver.HttpServer httpServer = (com.sun.net.httpserver.HttpServer) plain;
            try {
                final String base = "http://127.0.0.1:" + httpServer.getAddress().getPort();
                final OkHttpClient signing = new OkHttpClient.Builder().addInterceptor(new SigningInterceptor()).build();
                final Request find = new Request.Builder()
                        .url(okhttp3.HttpUrl.get(base + "/api/orders").newBuilder()
                                .addQueryParameter("item", "green tea & 100%").build())
                        .build();
                try (Response response = signing.newCall(find).execute()) {
                    assertEquals(200, response.code());
                    assertEquals("found green tea & 100%", response.body().string());
                }
                final WireRequest captured = WireRequest.of(SignedCapture.sign(find.newBuilder()
                        .url(find.url().newBuilder().encodedPath("/api/other").build()).build()));
                assertEquals(200, captured.sendTo(httpServer.getAddress().getPort()).status);
                assertEquals(401, captured.sendTo(httpServer.getAddress().getPort()).status, "a replay");
                try (Response unsigned = new OkHttpClient().newCall(new Request.Builder()
                        .url(base + "/api/orders?item=tea").build()).execute()) {
                    assertEquals(401, unsigned.code());
                    assertEquals("refused\n", unsigned.body().string());
                }
            } finally {
                httpServer.stop(0);
            }
        }
    }

    private static Object call(Method method, Object target, Object... args) throws Exception {
        try {
            return method.invoke(target, args);
        } catch (InvocationTargetException e) {
            throw (Exception) e.getCause();
        }
    }

    @Test
    void theWebXmlSampleConfiguresTheFilter() throws Exception {
        final List<String> xml = marked("server.md", "checked", "xml");
        assertEquals(1, xml.size());
        final Element root = DocumentBuilderFactory.newInstance().newDocumentBuilder()
                .parse(new ByteArrayInputStream(("<web-app>" + xml.get(0) + "</web-app>")
                        .getBytes(StandardCharsets.UTF_8)))
                .getDocumentElement();
        assertEquals(SignatureFilter.class.getName(), text(root, "filter-class"));
        final Map<String, String> parameters = new HashMap<>();
        final NodeList params = root.getElementsByTagName("init-param");
        for (int i = 0; i < params.getLength(); ++i) {
            final Element p = (Element) params.item(i);
            parameters.put(text(p, "param-name"), text(p, "param-value"));
        }
        assertTrue(parameters.containsKey("keyFile"), parameters.toString());
        // The sample's settings, with this build's key file in place of the sample's path.
        parameters.put("keyFile", TestKeys.keyFile().toString());
        // Its mapping: the dispatching application's protected paths, for the sample's types.
        assertEquals("true", text(root, "async-supported"));
        assertEquals("/api/*", text(root, "url-pattern"));
        final Set<Setup.Dispatch> dispatches = EnumSet.noneOf(Setup.Dispatch.class);
        final NodeList dispatchers = root.getElementsByTagName("dispatcher");
        for (int i = 0; i < dispatchers.getLength(); ++i) {
            dispatches.add(Setup.Dispatch.valueOf(dispatchers.item(i).getTextContent().trim()));
        }
        try (TestServer server = TestServer.start(Setup.filterFromClass(parameters)
                .application(Setup.Application.DISPATCH).dispatchedFor(dispatches))) {
            final OkHttpClient client = new OkHttpClient.Builder().addInterceptor(new SigningInterceptor()).build();
            try (Response response = client.newCall(new Request.Builder()
                    .url(server.url("/api/orders?item=tea")).build()).execute()) {
                assertEquals(200, response.code());
            }
            // No unsigned way into /api/*: a forward, an include, an async dispatch, an error page.
            for (String path : List.of("/public/forward", "/public/include", "/public/async", "/nothing")) {
                try (Response response = new OkHttpClient().newCall(new Request.Builder()
                        .url(server.url(path)).build()).execute()) {
                    assertEquals(path.equals("/public/include") ? 200 : 401, response.code(), path);
                }
            }
            assertEquals(1, server.hits(), "an unsigned request reached a servlet under /api/*");
        }
    }

    private static String text(Element parent, String tag) {
        return parent.getElementsByTagName(tag).item(0).getTextContent().trim();
    }
}
