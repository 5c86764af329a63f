package com.ruxo.sales.http;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeFalse;
import com.ruxo.sales.httptest.RawHttp;
import com.ruxo.sales.httptest.Seen;
import com.ruxo.sales.httptest.WireRequest;
import com.ruxo.sales.server.nonce.StoreInternals;
import java.sql.Connection;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import okhttp3.FormBody;
import okhttp3.HttpUrl;
import okhttp3.OkHttpClient;
import okhttp3.Request;
import okhttp3.Response;
import org.junit.jupiter.api.Test;

/**
 * A request is acted on once by the whole fleet, whether its servers share one database or two
 * shards: honest requests pass on every server and are refused on all of them afterwards, copies
 * of one request sent to every server at once are accepted once, and the shared table is purged of
 * expired nonces under traffic.
 */
class FleetReplayTest extends WithFleet {
    private static final Map<String, String> PARAMETERS = new LinkedHashMap<>();

    static {
        PARAMETERS.put("item", "a b&c=d+e%");
        PARAMETERS.put("note", "caf\u00e9 \ud83d\ude00");
        PARAMETERS.put("empty", "");
    }

    private static Request get(String base) {
        final HttpUrl.Builder url = HttpUrl.get(base + "/api/orders").newBuilder();
        PARAMETERS.forEach(url::addQueryParameter);
        return new Request.Builder().url(url.build()).build();
    }

    private static Request formPost(String base) {
        final FormBody.Builder form = new FormBody.Builder();
        PARAMETERS.forEach(form::add);
        return new Request.Builder().url(base + "/api/orders").post(form.build()).build();
    }

    @Test
    void honestRequestsPassOnEveryServerAndAreRefusedOnEveryServerAfterwards() throws Exception {
        final LastSent lastSent = new LastSent();
        final OkHttpClient client = new OkHttpClient.Builder()
                .addInterceptor(new SigningInterceptor())
                .addNetworkInterceptor(lastSent)
                .build();
        final List<WireRequest> accepted = new ArrayList<>();
        for (int i = 0; i < fleet.size(); ++i) {
            final String base = fleet.server(i).url("");
            for (Request request : List.of(get(base), formPost(base))) {
                try (Response response = client.newCall(request).execute()) {
                    assertEquals(200, response.code(), "server " + i + ", " + request);
                    assertEquals(PARAMETERS, Seen.parse(response.body().string()).parameters,
                            "what the application on server " + i + " saw of " + request);
                }
                accepted.add(lastSent.take());
            }
        }
        final int hits = fleet.hits();
        for (WireRequest request : accepted) {
            for (int i = 0; i < fleet.size(); ++i) {
                assertEquals(401, request.sendTo(fleet.server(i).port()).status,
                        "replay on server " + i + " of " + request);
            }
        }
        assertEquals(hits, fleet.hits(), "a replay reached an application");
    }

    /** Copies of each request, sent at once: 24 over one database, 64 over two shards. */
    private static final int COPIES = SHARDED ? 64 : 3 * POOL_CONNECTIONS;

    @Test
    void copiesOfOneRequestSentToEveryServerAtOnceAreAcceptedExactlyOnce() throws Exception {
        final int[] ports = new int[COPIES];
        for (int i = 0; i < ports.length; ++i) ports[i] = fleet.server(i % fleet.size()).port();
        for (int round = 0; round < 16; ++round) {
            final Request request = round % 2 == 0 ? get("http://127.0.0.1") : formPost("http://127.0.0.1");
            final WireRequest signed = WireRequest.of(SignedCapture.sign(request));
            final int hits = fleet.hits();
            final List<RawHttp.Response> answers = RawHttp.sendTogether(ports, signed.bytes());
            int accepted = 0;
            for (int i = 0; i < answers.size(); ++i) {
                final int status = answers.get(i).status;
                assertTrue(status == 200 || status == 401, "round " + round + ", copy " + i + ": " + answers.get(i));
                if (status == 200) ++accepted;
            }
            assertEquals(1, accepted, "copies accepted in round " + round + " of " + ports.length);
            assertEquals(hits + 1, fleet.hits(), "requests that reached an application in round " + round);
        }
    }

    @Test
    void expiredNoncesArePurgedUnderTrafficOnceTheirGraceHasPassed() throws Exception {
        assumeFalse(SHARDED, "each shard purges as one database does");
        final String table = "short_window_nonces";
        final long graceMillis = StoreInternals.quickGraceMillis();
        // A nonce is kept until its request's time (at most its answer's) plus the window and the
        // clock skew, a second each.
        final long keptMillis = 2_000;
        // A purge every 50 ms, and room for a loaded machine.
        final long slackMillis = 500;
        try (Fleet shortWindow = Fleet.start(Map.of("windowSeconds", "1", "clockSkewSeconds", "1"), 2,
                server -> StoreInternals.quicklyPurging(db.pooledDataSource(POOL_CONNECTIONS), table))) {
            final Traffic traffic = Traffic.start(shortWindow.servers(), 8);
            Thread.sleep(keptMillis + graceMillis + slackMillis + 1_500);
            final List<Traffic.Exchange> exchanges = traffic.stop();

            long end = 0;
            for (Traffic.Exchange e : exchanges) {
                assertEquals(200, e.status, () -> "every request passes: " + e);
                end = Math.max(end, e.finishedAtMillis);
            }
            final long purgedBefore = end - graceMillis - slackMillis;
            long expired = 0;
            for (Traffic.Exchange e : exchanges) {
                if (e.finishedAtMillis + keptMillis < purgedBefore) ++expired;
            }
            assertTrue(expired > 200, "too little traffic to show purging: " + expired + " nonces had expired");

            final long[] rows = rows(table, purgedBefore);
            System.out.printf("%d requests; at the end %d rows, %d of them expired %d ms before or earlier%n",
                    exchanges.size(), rows[0], rows[1], graceMillis + slackMillis);
            assertEquals(0, rows[1], "rows left of " + expired + " nonces whose grace had passed; " + rows[0]
                    + " rows in all after " + exchanges.size() + " requests");
        }
    }

    /** The table's rows, and those of them that expired before {@code nowMillis}. */
    private static long[] rows(String table, long nowMillis) throws Exception {
        try (Connection connection = db.dataSource().getConnection();
                PreparedStatement count = connection.prepareStatement("SELECT count(*), "
                        + "count(*) FILTER (WHERE expires_at < ?) FROM \"" + table + "\"")) {
            count.setLong(1, nowMillis);
            try (ResultSet result = count.executeQuery()) {
                result.next();
                return new long[] {result.getLong(1), result.getLong(2)};
            }
        }
    }
}
