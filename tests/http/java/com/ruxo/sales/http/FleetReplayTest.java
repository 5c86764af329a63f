package com.ruxo.sales.http;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.ruxo.sales.httptest.RawHttp;
import com.ruxo.sales.httptest.Seen;
import com.ruxo.sales.httptest.WireRequest;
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
 * A request is acted on once by the whole fleet: honest requests pass on every server and are
 * refused on all of them afterwards, copies of one request sent to every server at once are
 * accepted once, and the shared table is purged of expired nonces under traffic.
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

    @Test
    void copiesOfOneRequestSentToEveryServerAtOnceAreAcceptedExactlyOnce() throws Exception {
        final int copiesPerServer = POOL_CONNECTIONS;
        final int[] ports = new int[copiesPerServer * fleet.size()];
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

    /** What the server guide promises: at most one purge batch of expired rows per server, once purging caught up. */
    private static final int EXPIRED_ROWS_PER_SERVER = 128;

    @Test
    void expiredNoncesArePurgedUnderTrafficSoTheTableHoldsAboutOneWindow() throws Exception {
        final String table = "short_window_nonces";
        final long windowMillis = 1_000;
        // Request times are whole seconds, so a second's nonces expire together, and purging
        // clears them within the second after.
        final long catchUpMillis = 1_000;
        try (Fleet shortWindow = Fleet.start(table, Map.of("windowSeconds", "1"),
                db.pooledDataSource(POOL_CONNECTIONS), db.pooledDataSource(POOL_CONNECTIONS))) {
            final Traffic traffic = Traffic.start(shortWindow.servers(), 8);
            Thread.sleep(4_000);
            final List<Traffic.Exchange> exchanges = traffic.stop();

            long end = 0;
            for (Traffic.Exchange e : exchanges) {
                assertEquals(200, e.status, () -> "every request passes: " + e);
                end = Math.max(end, e.finishedAtMillis);
            }
            // A nonce expires at most a window after its request was answered.
            final long expiredBefore = end - catchUpMillis;
            long expired = 0;
            for (Traffic.Exchange e : exchanges) {
                if (e.finishedAtMillis + windowMillis < expiredBefore - 100) ++expired;
            }
            final long allowed = EXPIRED_ROWS_PER_SERVER * shortWindow.size();
            assertTrue(expired > 2 * allowed,
                    "too little traffic to show purging: " + expired + " nonces had expired");

            final long[] rows = rows(table, expiredBefore);
            System.out.printf("%d requests; at the end %d rows, %d of them expired a second before or earlier%n",
                    exchanges.size(), rows[0], rows[1]);
            assertTrue(rows[1] <= allowed, rows[1] + " rows left of " + expired + " nonces that expired a second"
                    + " before the end or earlier; " + rows[0] + " rows in all after " + exchanges.size() + " requests");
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
