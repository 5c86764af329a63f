package com.ruxo.sales.http;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import com.ruxo.sales.httptest.RawHttp;
import com.ruxo.sales.httptest.Setup;
import com.ruxo.sales.httptest.TestKeys;
import com.ruxo.sales.httptest.TestServer;
import com.ruxo.sales.httptest.WireRequest;
import com.ruxo.sales.server.nonce.PostgresServer;
import java.sql.Connection;
import java.sql.ResultSet;
import java.sql.Statement;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.logging.Handler;
import java.util.logging.LogRecord;
import java.util.logging.Logger;
import okhttp3.Request;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.postgresql.ds.PGSimpleDataSource;
import org.w3c.dom.Element;
import org.w3c.dom.NamedNodeMap;

/**
 * The shared nonce store of a webapp deployed from web.xml, on Tomcat with naming enabled: the
 * server guide's context.xml ({@code <Resource>}) and web.xml (the filter), with this test's
 * PostgreSQL in place of the sample's database and this build's key file, on two servers. A
 * request accepted by one is refused by the other, since both record nonces in one table.
 */
class JndiNonceStoreTest {
    static PostgresServer db;
    /** The Resource's attributes other than name and type, with this test's database. */
    static Map<String, String> resource;
    static String resourceName;
    static String resourceType;
    static Map<String, String> initParameters;

    @BeforeAll
    static void readTheSampleAndStartTheDatabase() throws Exception {
        final Element context = GuideSamples.theOne(GuideSamples.JNDI_CONTEXT_XML).root();
        assertEquals("Context", context.getTagName());
        final Element webApp = GuideSamples.theOne(GuideSamples.JNDI_WEB_XML).root();
        assertEquals("web-app", webApp.getTagName());
        assertEquals("http://xmlns.jcp.org/xml/ns/javaee", webApp.getNamespaceURI());
        final Element declared = (Element) context.getElementsByTagName("Resource").item(0);
        final NamedNodeMap attributes = declared.getAttributes();
        resource = new LinkedHashMap<>();
        for (int i = 0; i < attributes.getLength(); ++i) {
            resource.put(attributes.item(i).getNodeName(), attributes.item(i).getNodeValue());
        }
        resourceName = resource.remove("name");
        resourceType = resource.remove("type");
        assertEquals("javax.sql.DataSource", resourceType);
        assertEquals("com.ruxo.sales.server.servlet.SignatureFilter",
                webApp.getElementsByTagName("filter-class").item(0).getTextContent().trim());
        initParameters = GuideSamples.initParameters(webApp);
        assertEquals("java:comp/env/" + resourceName, initParameters.get("nonceDataSource"));
        assertTrue(initParameters.containsKey("keyFile"), initParameters.toString());
        initParameters.put("keyFile", TestKeys.keyFile().toString());

        db = PostgresServer.start();
        final PGSimpleDataSource source = db.dataSource();
        assertTrue(resource.containsKey("url") && resource.containsKey("username")
                && resource.containsKey("password"), resource.toString());
        resource.put("url", "jdbc:postgresql://127.0.0.1:" + db.port() + "/" + source.getDatabaseName());
        resource.put("username", source.getUser());
        resource.put("password", source.getPassword());
    }

    @AfterAll
    static void stopTheDatabase() throws Exception {
        if (db != null) db.close();
    }

    static Setup fromTheGuide() {
        return Setup.filterFromClass(initParameters).resource(resourceName, resourceType, resource);
    }

    @Test
    void twoServersShareTheStoreThatTheirWebXmlNames() throws Exception {
        try (TestServer first = TestServer.start(fromTheGuide());
                TestServer second = TestServer.start(fromTheGuide())) {
            final WireRequest signed = WireRequest.of(SignedCapture.sign(
                    new Request.Builder().url("http://127.0.0.1/api/orders?item=tea").build()));
            assertEquals(200, signed.sendTo(first.port()).status);
            final RawHttp.Response replay = signed.sendTo(second.port());
            assertEquals(401, replay.status, "the replay on the other server: " + replay);
            assertEquals(401, signed.sendTo(first.port()).status, "the replay on the same server");
            assertEquals(1, first.hits() + second.hits());
            assertEquals(1, rowsOf("ruxo_nonces"), "the nonce's row in the shared table");
        }
    }

    @Test
    void aDataSourceThatIsNotDeclaredFailsTheStart() {
        final Map<String, String> parameters = new LinkedHashMap<>(initParameters);
        parameters.put("nonceDataSource", "java:comp/env/jdbc/undeclared");
        final Exception e = assertThrows(Exception.class, () -> TestServer.start(
                Setup.filterFromClass(parameters).resource(resourceName, resourceType, resource)).close());
        assertTrue(e.getMessage().contains("did not start"), e::toString);
    }

    /**
     * A role that may not create the table (PostgreSQL 15: only the owner of schema public may
     * create tables there) makes the filter's init fail, so the webapp does not deploy, with the
     * statements to run in the message, as the server guide shows it.
     */
    @Test
    void aRoleThatMayNotCreateTheTableFailsTheDeploymentWithTheStatementsToRun() throws Exception {
        final String password = java.util.UUID.randomUUID().toString();
        try (Connection c = db.dataSource().getConnection(); Statement s = c.createStatement()) {
            s.execute("CREATE ROLE shop_app LOGIN PASSWORD '" + password + "'");
        }
        final Map<String, String> asTheApp = new LinkedHashMap<>(resource);
        asTheApp.put("username", "shop_app");
        asTheApp.put("password", password);
        final List<Throwable> logged = new CopyOnWriteArrayList<>();
        final Handler handler = new Handler() {
            @Override
            public void publish(LogRecord record) {
                if (record.getThrown() != null) logged.add(record.getThrown());
            }

            @Override
            public void flush() {}

            @Override
            public void close() {}
        };
        final Logger catalina = Logger.getLogger("org.apache.catalina");
        catalina.addHandler(handler);
        try {
            assertThrows(Exception.class, () -> TestServer.start(
                    Setup.filterFromClass(initParameters).resource(resourceName, resourceType, asTheApp)).close());
        } finally {
            catalina.removeHandler(handler);
        }
        final String expected = "role shop_app may not create it in schema public";
        final List<String> messages = new ArrayList<>();
        for (Throwable t : logged) {
            for (Throwable c = t; c != null; c = c.getCause()) messages.add(String.valueOf(c.getMessage()));
        }
        assertTrue(messages.stream().anyMatch(m -> m.contains("the signature filter's nonce store cannot serve")
                && m.contains(expected) && m.contains("CREATE TABLE IF NOT EXISTS")
                && m.contains("GRANT SELECT, INSERT, DELETE ON public.\"ruxo_nonces\" TO shop_app")),
                () -> "what the deployment logged: " + messages);
        assertFalse(messages.stream().anyMatch(m -> m.contains(password)), "a message shows the password");
    }

    private static long rowsOf(String table) throws Exception {
        try (Connection c = db.dataSource().getConnection();
                Statement s = c.createStatement();
                // The nonces' rows: their keys are SHA-256s; the servers' retentions are rows too.
                ResultSet r = s.executeQuery("SELECT count(*) FROM " + table + " WHERE octet_length(nonce_sha256) = 32")) {
            r.next();
            return r.getLong(1);
        }
    }
}
