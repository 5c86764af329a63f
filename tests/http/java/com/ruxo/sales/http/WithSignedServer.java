package com.ruxo.sales.http;

import com.ruxo.sales.httptest.RecordingNonceStore;
import com.ruxo.sales.httptest.Setup;
import com.ruxo.sales.httptest.TestKeys;
import com.ruxo.sales.httptest.TestServer;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;

/**
 * A test class's one server, on the container the tests run on: the signature filter with the
 * build's key and a recording nonce store before the echo application, started before the class's first test and stopped after its
 * last.
 */
abstract class WithSignedServer {
    static TestServer server;
    static RecordingNonceStore store;

    @BeforeAll
    static void startServer() throws Exception {
        store = new RecordingNonceStore();
        server = TestServer.start(Setup.filter(TestKeys.verifier(), store));
    }

    @AfterAll
    static void stopServer() {
        server.close();
    }
}
