package com.ruxo.sales.server.servlet;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import com.ruxo.sales.httptest.RawHttp;
import com.ruxo.sales.httptest.Setup;
import com.ruxo.sales.httptest.TestKeys;
import com.ruxo.sales.httptest.TestServer;
import com.ruxo.sales.server.SignatureVerifier;
import com.ruxo.sales.server.nonce.InMemoryNonceStore;
import com.ruxo.sales.util.CoreApi;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Collections;
import java.util.Enumeration;
import java.util.HashMap;
import java.util.Map;
import java.util.function.Supplier;
import java.util.stream.Stream;
import javax.servlet.FilterConfig;
import javax.servlet.ServletContext;
import javax.servlet.ServletException;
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
        m.put(SignatureFilter.KEY_FILE_PARAMETER, TestKeys.keyFile().toString());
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
        final Supplier<SignatureFilter> withVerifier = () -> new SignatureFilter(TestKeys.verifier());
        final Supplier<SignatureFilter> withStore =
                () -> new SignatureFilter(TestKeys.verifier(), new InMemoryNonceStore());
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
                Arguments.of("a key file beside a given verifier", withVerifier, withKey(), "takes no keyFile"),
                Arguments.of("a capacity beside a given store", withStore,
                        Map.of("nonceCapacity", "10"), "takes no nonceCapacity"),
                Arguments.of("a data source beside a given store", withStore,
                        Map.of("nonceDataSource", "java:comp/env/jdbc/nonces"), "takes no nonceDataSource"),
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
        try (TestServer server = TestServer.start(Setup.filter(TestKeys.verifier())
                .initParameters(Map.of("maxBodyBytes", "16", "nonceCapacity", "1")))) {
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
