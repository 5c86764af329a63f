package com.ruxo.sales.server.servlet;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import com.ruxo.sales.httptest.RawHttp;
import com.ruxo.sales.httptest.Setup;
import com.ruxo.sales.httptest.TestKeys;
import com.ruxo.sales.httptest.TestServer;
import com.ruxo.sales.server.SignatureVerifier;
import com.ruxo.sales.server.check.Refusal;
import com.ruxo.sales.server.check.SignatureCheck;
import com.ruxo.sales.server.check.SignatureListener;
import com.ruxo.sales.server.nonce.InMemoryNonceStore;
import com.ruxo.sales.util.CoreApi;
import java.lang.reflect.Proxy;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.sql.SQLTransientConnectionException;
import java.util.Arrays;
import java.util.Collections;
import java.util.Enumeration;
import java.util.HashMap;
import java.util.Hashtable;
import java.util.Map;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.function.Supplier;
import java.util.stream.Stream;
import javax.naming.Context;
import javax.naming.NamingException;
import javax.naming.spi.InitialContextFactory;
import javax.servlet.FilterConfig;
import javax.servlet.ServletContext;
import javax.servlet.ServletException;
import javax.sql.DataSource;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The filter's init-parameters: read by a real Jetty for a filter it makes from the class (as for
 * web.xml), and every malformed setting refused at init with a message that names it.
 */
class FilterSettingsTest {
    @TempDir static Path dir;

    /** The init-parameters of a filter, as a container passes them. */
    static FilterConfig config(Map<String, String> parameters) {
        return new FilterConfig() {
            @Override
            public String getFilterName() {
                return "signature";
            }

            @Override
            public ServletContext getServletContext() {
                return null;
            }

            @Override
            public String getInitParameter(String name) {
                return parameters.get(name);
            }

            @Override
            public Enumeration<String> getInitParameterNames() {
                return Collections.enumeration(parameters.keySet());
            }
        };
    }

    static Map<String, String> withKey(String... more) {
        final Map<String, String> m = new HashMap<>();
        m.put("keyFile", TestKeys.keyFile().toString());
        for (int i = 0; i < more.length; i += 2) m.put(more[i], more[i + 1]);
        return m;
    }

    static String file(String name, byte[] bytes) throws Exception {
        final Path p = dir.resolve(name);
        Files.write(p, bytes);
        return p.toString();
    }

    static Stream<Arguments> refused() throws Exception {
        final byte[] zeroAt5 = "ABCDEFGHIJKLMNOPQRSTUVWXYZab".getBytes(StandardCharsets.US_ASCII);
        zeroAt5[5] = 0;
        final Supplier<SignatureFilter> noArg = SignatureFilter::new;
        final Supplier<SignatureFilter> withCheck =
                () -> new SignatureFilter(SignatureCheck.builder(TestKeys.verifier()).build());
        final Supplier<SignatureFilter> withStore = () -> new SignatureFilter(
                SignatureCheck.builder(TestKeys.verifier()).nonceStore(new InMemoryNonceStore()).build());
        return Stream.of(
                Arguments.of("no key file", noArg, Map.of(), "needs the init-parameter keyFile"),
                Arguments.of("a key file that is not there", noArg,
                        Map.of("keyFile", dir.resolve("absent.key").toString()), "no such file"),
                Arguments.of("a key file of 29 bytes", noArg,
                        Map.of("keyFile", file("long.key", new byte[29])), "a trailing newline is the usual cause"),
                Arguments.of("one key file and several", noArg,
                        withKey("keyFiles", "new=" + TestKeys.keyFile()), "not both"),
                Arguments.of("a keyFiles entry without a label", noArg,
                        Map.of("keyFiles", TestKeys.keyFile().toString()), "not label=path"),
                Arguments.of("a keyFiles entry whose file is not there", noArg,
                        Map.of("keyFiles", "new=" + dir.resolve("absent.key") + ", old=" + TestKeys.keyFile()),
                        "key new: no such file"),
                Arguments.of("keyFiles naming one key twice", noArg,
                        Map.of("keyFiles", "new=" + TestKeys.keyFile() + "\nold=" + TestKeys.keyFile()),
                        "keyFiles"),
                Arguments.of("a key file with a 0x00 byte", noArg,
                        Map.of("keyFile", file("zero.key", zeroAt5)), "0x00 byte at offset 5"),
                Arguments.of("an unknown parameter", noArg, withKey("windowSecond", "60"),
                        "unknown init-parameter windowSecond"),
                Arguments.of("a window of 0", noArg, withKey("windowSeconds", "0"), "windowSeconds"),
                Arguments.of("a negative window", noArg, withKey("windowSeconds", "-5"), "from 1 to 86400"),
                Arguments.of("a window of words", noArg, withKey("windowSeconds", "five"), "\"five\""),
                Arguments.of("a window over a day", noArg, withKey("windowSeconds", "86401"), "windowSeconds"),
                Arguments.of("a blank limit", noArg, withKey("maxBodyBytes", " "), "maxBodyBytes"),
                Arguments.of("a limit over 2 GiB", noArg, withKey("maxBodyBytes", "4294967296"), "maxBodyBytes"),
                Arguments.of("a capacity of 0", noArg, withKey("nonceCapacity", "0"), "nonceCapacity"),
                Arguments.of("a key file beside a given check", withCheck, withKey(), "takes no init-parameter"),
                Arguments.of("a capacity beside a given store", withStore,
                        Map.of("nonceCapacity", "10"), "takes no init-parameter"),
                Arguments.of("a data source beside a given store", withStore,
                        Map.of("nonceDataSource", "java:comp/env/jdbc/nonces"), "takes no init-parameter"),
                Arguments.of("a listener class that is not there", noArg,
                        withKey("listener", "com.example.NoSuchListener"),
                        "names the class com.example.NoSuchListener, which cannot be loaded"),
                Arguments.of("a listener class that is no listener", noArg,
                        withKey("listener", Counting.NotAListener.class.getName()),
                        "does not implement com.ruxo.sales.server.check.SignatureListener"),
                Arguments.of("a listener class without a no-argument constructor", noArg,
                        withKey("listener", NeedsAnArgument.class.getName()),
                        "cannot be made with a public no-argument constructor"),
                Arguments.of("a data source beside a capacity", noArg,
                        withKey("nonceDataSource", "java:comp/env/jdbc/nonces", "nonceCapacity", "10"),
                        "not both"),
                Arguments.of("hosts naming none", noArg, withKey("hosts", " ,\n"), "hosts: give at least one host"),
                Arguments.of("a host with a space", noArg, withKey("hosts", "api example.com"), "hosts: \"api"),
                Arguments.of("a required header that is no name", noArg, withKey("requiredHeaders", "X Key"),
                        "requiredHeaders"),
                Arguments.of("acceptUnboundHost of words", noArg, withKey("acceptUnboundHost", "yes"),
                        "true or false"),
                Arguments.of("a retired key that the ring holds", noArg,
                        withKey("retiredKeyFiles", "old=" + TestKeys.keyFile()),
                        "retiredKeyFiles: the retired key labelled old is the key labelled default"),
                Arguments.of("a retiredKeyFiles entry without a label", noArg,
                        withKey("retiredKeyFiles", TestKeys.keyFile().toString()), "retiredKeyFiles holds an entry"),
                Arguments.of("a data source without JNDI", noArg,
                        withKey("nonceDataSource", "java:comp/env/jdbc/nonces"),
                        "java:comp/env/jdbc/nonces, which cannot be looked up in JNDI"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("refused")
    void malformedSettingsFailInit(String name, Supplier<SignatureFilter> filter,
            Map<String, String> parameters, String message) {
        final ServletException e = assertThrows(ServletException.class, () -> filter.get().init(config(parameters)));
        assertTrue(e.getMessage().contains(message), () -> "message: " + e.getMessage());
        assertFalse(e.getMessage().contains("ABCDE"), "a message shows key bytes");
    }

    /** The listener that a container-made filter names: it counts what it is told. */
    public static final class Counting implements SignatureListener {
        static final AtomicInteger ACCEPTED = new AtomicInteger();
        static final AtomicInteger REFUSED = new AtomicInteger();

        @Override
        public void accepted(String keyLabel) {
            ACCEPTED.incrementAndGet();
        }

        @Override
        public void refused(Refusal refusal) {
            REFUSED.incrementAndGet();
        }

        /** A class with a public no-argument constructor that is no listener. */
        public static final class NotAListener {}
    }

    /** A listener that cannot be made by name. */
    public static final class NeedsAnArgument implements SignatureListener {
        public NeedsAnArgument(int ignored) {}
    }

    @Test
    void aContainerMadeFilterTellsTheListenerThatItNames() throws Exception {
        final int accepted = Counting.ACCEPTED.get(), refused = Counting.REFUSED.get();
        try (TestServer server = TestServer.start(Setup.filterFromClass(withKey("listener", Counting.class.getName())))) {
            assertEquals(200, get(server, 0).status);
            assertEquals(401, get(server, 3600).status);
        }
        assertEquals(accepted + 1, Counting.ACCEPTED.get());
        assertEquals(refused + 1, Counting.REFUSED.get());
    }

    /**
     * A naming context of this JVM that holds one DataSource, {@value #AWAY}, whose database
     * cannot be reached: a store on it prepares (starting its upkeep thread) and fails fast.
     */
    public static final class AwayNaming implements InitialContextFactory {
        static final String AWAY = "jdbc/away";

        @Override
        public Context getInitialContext(Hashtable<?, ?> environment) {
            final DataSource away = (DataSource) Proxy.newProxyInstance(DataSource.class.getClassLoader(),
                    new Class<?>[] {DataSource.class}, (proxy, method, args) -> {
                        if (method.getName().equals("getConnection")) {
                            throw new SQLTransientConnectionException("the database is away", "08001");
                        }
                        if (method.getName().equals("toString")) return "away";
                        throw new UnsupportedOperationException(method.getName());
                    });
            return (Context) Proxy.newProxyInstance(Context.class.getClassLoader(), new Class<?>[] {Context.class},
                    (proxy, method, args) -> {
                        if (method.getName().equals("lookup") && AWAY.equals(String.valueOf(args[0]))) return away;
                        if (method.getName().equals("close")) return null;
                        throw new NamingException(method.getName() + " " + Arrays.toString(args));
                    });
        }
    }

    /** The upkeep thread of the JDBC store on {@code table}, or null when there is none. */
    static Thread upkeepThread(String table) {
        for (Thread t : Thread.getAllStackTraces().keySet()) {
            if (t.getName().equals("ruxo-nonces-" + table + "-upkeep")) return t;
        }
        return null;
    }

    /**
     * What destroy closes: the check that the filter made from its init-parameters, and with it the
     * store that check made (its upkeep thread ends); never a check given to its constructor, whose
     * store a second filter can still prepare, and which its giver closes.
     */
    @Test
    void destroyClosesTheCheckThatTheFilterMadeAndNeverAGivenOne() throws Exception {
        final String factory = System.getProperty(Context.INITIAL_CONTEXT_FACTORY);
        System.setProperty(Context.INITIAL_CONTEXT_FACTORY, AwayNaming.class.getName());
        try {
            final SignatureFilter madeItself = new SignatureFilter();
            madeItself.init(config(withKey("nonceDataSource", AwayNaming.AWAY, "nonceTable", "made_by_the_filter")));
            final Thread made = upkeepThread("made_by_the_filter");
            assertTrue(made != null && made.isAlive(), "init prepared the store that the filter made");
            madeItself.destroy();
            made.join(10_000);
            assertFalse(made.isAlive(), "the store that the filter made still runs after destroy");

            final SignatureCheck check = SignatureCheck.fromSettings(
                    withKey("nonceDataSource", AwayNaming.AWAY, "nonceTable", "given_to_the_filter"), null);
            try {
                final SignatureFilter given = new SignatureFilter(check);
                given.init(config(Map.of()));
                given.destroy();
                final SignatureFilter again = new SignatureFilter(check);
                again.init(config(Map.of()));
                assertTrue(upkeepThread("given_to_the_filter").isAlive(), "the given check's store was closed");
                again.destroy();
            } finally {
                check.close();
            }
            final Thread given = upkeepThread("given_to_the_filter");
            if (given != null) given.join(10_000);
            assertNull(upkeepThread("given_to_the_filter"), "closing the check closes the store it made");
        } finally {
            if (factory == null) {
                System.clearProperty(Context.INITIAL_CONTEXT_FACTORY);
            } else {
                System.setProperty(Context.INITIAL_CONTEXT_FACTORY, factory);
            }
        }
    }

    @Test
    void aFilterWithoutInitRefusesToServe() {
        assertThrows(ServletException.class, () -> new SignatureFilter().doFilter(null, null, null));
    }

    // A GET of /api/x?a=1 signed with its time moved by the given seconds.
    private static RawHttp.Response get(TestServer server, long shiftSeconds) throws Exception {
        return get(server, shiftSeconds, "&ruxo_host=127.0.0.1");
    }

    // A GET of /api/x?a=1 signed now, with `more` bound pairs after its path.
    private static RawHttp.Response get(TestServer server, long shiftSeconds, String more) throws Exception {
        final byte[] nonce = new byte[16];
        new java.security.SecureRandom().nextBytes(nonce);
        final StringBuilder hex = new StringBuilder();
        for (byte b : nonce) hex.append(String.format("%02x", b));
        final String signed = CoreApi.get(null, "a=1&ruxo_method=GET&ruxo_path=/api/x" + more + "&ruxo_time="
                + (System.currentTimeMillis() / 1000 + shiftSeconds) + "&ruxo_nonce=" + hex);
        return RawHttp.send(server.port(), RawHttp.request("GET", "/api/x?" + signed, Map.of(), new byte[0]));
    }

    @Test
    void aContainerMadeFilterReadsItsHostsAndRequiredHeaders() throws Exception {
        try (TestServer server = TestServer.start(Setup.filterFromClass(
                withKey("hosts", "api.example.com,\n 127.0.0.1", "requiredHeaders", "X-Api-Key")))) {
            assertEquals(401, get(server, 0).status, "binds no X-Api-Key");
            assertEquals(0, server.hits());
        }
        try (TestServer server = TestServer.start(Setup.filterFromClass(
                withKey("hosts", "API.Example.com", "acceptUnboundHost", "true")))) {
            assertEquals(401, get(server, 0).status, "bound to 127.0.0.1");
            assertEquals(200, get(server, 0, "&ruxo_host=api.example.com").status);
            assertEquals(200, get(server, 0, "").status, "bound to no host");
        }
    }

    @Test
    void aContainerMadeFilterReadsItsKeyFileAndWindow() throws Exception {
        try (TestServer server = TestServer.start(Setup.filterFromClass(withKey("windowSeconds", "60")))) {
            assertEquals(200, get(server, -30).status);
            assertEquals(401, get(server, -90).status);
            assertEquals(401, get(server, 90).status);
            assertEquals(1, server.hits());
        }
    }

    @Test
    void aContainerMadeFilterReadsSeveralLabelledKeyFiles() throws Exception {
        final String newer = file("newer.key", "0123456789012345678901234567".getBytes(StandardCharsets.US_ASCII));
        final Map<String, String> ring = Map.of("keyFiles", "2027=" + newer + ",\n 2025 = " + TestKeys.keyFile());
        try (TestServer server = TestServer.start(Setup.filterFromClass(ring))) {
            final RawHttp.Response response = get(server, 0);
            assertEquals(200, response.status, "signed by the older key of the ring");
            assertEquals("2025", com.ruxo.sales.httptest.Seen.parse(response.bodyText()).keyLabel);
        }
    }

    @Test
    void theBodyLimitAndTheStoreCapacityApply() throws Exception {
        try (TestServer server = TestServer.start(Setup.filterFromClass(
                withKey("maxBodyBytes", "16", "nonceCapacity", "1")))) {
            final byte[] body17 = new byte[17];
            final RawHttp.Response big = RawHttp.send(server.port(),
                    RawHttp.request("PUT", "/api/x", Map.of("Content-Type", "application/octet-stream"), body17));
            assertEquals(413, big.status);
            assertEquals(200, get(server, 0).status);
            assertEquals(503, get(server, 0).status, "a full store fails closed");
        }
    }

    @Test
    void aGivenVerifierIsUsedAsItIs() throws Exception {
        final SignatureVerifier other = new SignatureVerifier("0123456789012345678901234567".getBytes(StandardCharsets.US_ASCII));
        try (TestServer server = TestServer.start(Setup.filter(other))) {
            assertEquals(401, get(server, 0).status, "signed with another key");
        }
    }
}
