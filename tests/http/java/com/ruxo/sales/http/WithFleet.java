package com.ruxo.sales.http;

import static org.junit.jupiter.api.Assertions.assertEquals;

import com.ruxo.sales.httptest.RawHttp;
import com.ruxo.sales.server.servlet.PostgresServer;
import java.sql.Connection;
import java.sql.SQLException;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import javax.sql.DataSource;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;

/**
 * A test class's fleet: a PostgreSQL started in a temporary folder on 127.0.0.1, and three Jetty
 * servers whose filters share its nonce table, each through a data source of its own with the
 * server guide's timeouts: servers 0 and 1 through a pool of {@value #POOL_CONNECTIONS}
 * connections, server {@value #PER_CALL_SERVER} through a new connection per call. Started before
 * the class's first test and stopped after its last.
 */
abstract class WithFleet {
    static final int POOL_CONNECTIONS = 8;
    /** The server whose store opens a connection for every call. */
    static final int PER_CALL_SERVER = 2;
    static final String TABLE = "fleet_nonces";

    static PostgresServer db;
    static Fleet fleet;
    /** The pools of servers 0 and 1. */
    static List<DataSource> pools;

    @BeforeAll
    static void startFleet() throws Exception {
        db = PostgresServer.start();
        pools = List.of(db.pooledDataSource(POOL_CONNECTIONS), db.pooledDataSource(POOL_CONNECTIONS));
        fleet = Fleet.start(TABLE, Map.of(), pools.get(0), pools.get(1), db.dataSource());
    }

    @AfterAll
    static void stopFleet() throws Exception {
        try {
            if (fleet != null) fleet.close();
        } finally {
            if (db != null) db.close();
        }
    }

    /**
     * Makes each pool hold all its connections open: a pool opens connections on demand, and
     * this simple pool opens them while holding its lock, so one that must open a connection
     * while the database hangs makes its other calls wait behind that login.
     */
    static void fillPools() throws SQLException {
        for (DataSource pool : pools) {
            final List<Connection> held = new ArrayList<>();
            try {
                for (int i = 0; i < POOL_CONNECTIONS; ++i) held.add(pool.getConnection());
            } finally {
                for (Connection connection : held) connection.close();
            }
        }
    }

    /**
     * Sends each accepted exchange's request again, raw, to the server after the one that
     * accepted it, from several threads: every copy must be refused (401) and none may reach an
     * application.
     */
    static void assertReplaysRefused(List<Traffic.Exchange> accepted) throws Exception {
        final int hits = fleet.hits();
        final ExecutorService senders = Executors.newFixedThreadPool(8);
        try {
            final List<Future<String>> answers = new ArrayList<>();
            for (Traffic.Exchange e : accepted) {
                final int other = (e.server + 1) % fleet.size();
                answers.add(senders.submit(() -> {
                    final RawHttp.Response response = e.sent.sendTo(fleet.server(other).port());
                    return response.status == 401 ? null
                            : "the replay on server " + other + " of " + e + " got " + response.status;
                }));
            }
            final List<String> wrong = new ArrayList<>();
            for (Future<String> answer : answers) {
                if (answer.get() != null) wrong.add(answer.get());
            }
            assertEquals(List.of(), wrong.subList(0, Math.min(5, wrong.size())),
                    wrong.size() + " of " + accepted.size() + " replays were not refused");
        } finally {
            senders.shutdownNow();
        }
        assertEquals(hits, fleet.hits(), "replays reached an application");
    }
}
