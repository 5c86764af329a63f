package com.ruxo.sales.http;

import com.ruxo.sales.httptest.TestServer;
import com.ruxo.sales.httptest.WireRequest;
import java.io.IOException;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.Queue;
import java.util.concurrent.ConcurrentLinkedQueue;
import java.util.concurrent.TimeUnit;
import okhttp3.ConnectionPool;
import okhttp3.FormBody;
import okhttp3.HttpUrl;
import okhttp3.OkHttpClient;
import okhttp3.Request;
import okhttp3.Response;

/**
 * Honest signed requests from many threads until stopped: a real OkHttp client with the signing
 * interceptor, thread {@code t} sending to server {@code t % servers}, one request after another
 * (5 ms apart after a 503 or a failure), GETs and form POSTs in turn. Each exchange is recorded with its times, its answer and the
 * request as it went on the wire, so that a test can see what was accepted when, and replay it.
 */
final class Traffic {
    /** A client-side bound far above any the tests assert, so that it is never the client that gives up first. */
    static final Duration CLIENT_TIMEOUT = Duration.ofSeconds(30);

    /** One request and its answer. */
    static final class Exchange {
        final int server;
        final long startedNanos;
        final long finishedNanos;
        /** {@link System#currentTimeMillis()} when the answer came. */
        final long finishedAtMillis;
        /** The status, or -1 when the client failed. */
        final int status;
        final IOException failure;
        /** As it went on the wire; null when the call failed before anything was sent. */
        final WireRequest sent;

        Exchange(int server, long startedNanos, int status, IOException failure, WireRequest sent) {
            this.server = server;
            this.startedNanos = startedNanos;
            this.finishedNanos = System.nanoTime();
            this.finishedAtMillis = System.currentTimeMillis();
            this.status = status;
            this.failure = failure;
            this.sent = sent;
        }

        long millis() {
            return (finishedNanos - startedNanos) / 1_000_000;
        }

        /** The signed request's nonce, from its query or its form body; null when nothing was sent. */
        String nonce() {
            if (sent == null) return null;
            final String text = sent.query != null ? sent.query : sent.bodyText();
            final int at = text.indexOf("ruxo_nonce=");
            if (at < 0) return null;
            final int end = text.indexOf('&', at);
            return text.substring(at + "ruxo_nonce=".length(), end < 0 ? text.length() : end);
        }

        /** True when the whole exchange happened at or after {@code from} and at or before {@code to}. */
        boolean within(long fromNanos, long toNanos) {
            return startedNanos >= fromNanos && finishedNanos <= toNanos;
        }

        @Override
        public String toString() {
            return "server " + server + ": " + (failure != null ? failure.toString() : String.valueOf(status))
                    + " after " + millis() + " ms, " + sent;
        }
    }

    private final List<TestServer> servers;
    private final OkHttpClient client;
    private final LastSent lastSent = new LastSent();
    private final Queue<Exchange> exchanges = new ConcurrentLinkedQueue<>();
    private final List<Thread> threads = new ArrayList<>();
    private volatile boolean running = true;

    private Traffic(List<TestServer> servers, int threadCount) {
        this.servers = servers;
        this.client = new OkHttpClient.Builder()
                .addInterceptor(new SigningInterceptor())
                .addNetworkInterceptor(lastSent)
                .connectionPool(new ConnectionPool(2 * threadCount, 1, TimeUnit.MINUTES))
                .callTimeout(CLIENT_TIMEOUT)
                .readTimeout(CLIENT_TIMEOUT)
                .build();
        for (int t = 0; t < threadCount; ++t) {
            final int thread = t;
            threads.add(new Thread(() -> send(thread), "traffic-" + t));
        }
    }

    /** Starts {@code threadCount} threads of requests to {@code servers}. */
    static Traffic start(List<TestServer> servers, int threadCount) {
        final Traffic traffic = new Traffic(servers, threadCount);
        for (Thread thread : traffic.threads) thread.start();
        return traffic;
    }

    /** How long a thread waits after a 503 or a failed call before its next request, as a client backs off. */
    private static final long BACK_OFF_MILLIS = 5;

    private void send(int thread) {
        final int server = thread % servers.size();
        for (int seq = 0; running; ++seq) {
            final Request request = request(servers.get(server), thread, seq);
            final long started = System.nanoTime();
            int status;
            try (Response response = client.newCall(request).execute()) {
                response.body().bytes();
                status = response.code();
                exchanges.add(new Exchange(server, started, status, null, lastSent.take()));
            } catch (IOException e) {
                status = -1;
                exchanges.add(new Exchange(server, started, -1, e, lastSent.take()));
            }
            if (status == 503 || status == -1) {
                try {
                    Thread.sleep(BACK_OFF_MILLIS);
                } catch (InterruptedException e) {
                    return;
                }
            }
        }
    }

    private static Request request(TestServer server, int thread, int seq) {
        final HttpUrl url = HttpUrl.get(server.url("/api/orders"));
        if (seq % 2 == 0) {
            return new Request.Builder().url(url.newBuilder()
                    .addQueryParameter("thread", Integer.toString(thread))
                    .addQueryParameter("seq", Integer.toString(seq))
                    .addQueryParameter("note", "a b&c=d").build()).build();
        }
        return new Request.Builder().url(url).post(new FormBody.Builder()
                .add("thread", Integer.toString(thread))
                .add("seq", Integer.toString(seq))
                .add("note", "caf\u00e9 \ud83d\ude00").build()).build();
    }

    /** Exchanges accepted (200) by {@code server} that started at or after {@code sinceNanos}. */
    int acceptedSince(long sinceNanos, int server) {
        int accepted = 0;
        for (Exchange e : exchanges) {
            if (e.server == server && e.status == 200 && e.startedNanos >= sinceNanos) ++accepted;
        }
        return accepted;
    }

    /** Exchanges answered by {@code server} that happened wholly between the two times. */
    int answeredWithin(long fromNanos, long toNanos, int server) {
        int answered = 0;
        for (Exchange e : exchanges) {
            if (e.server == server && e.within(fromNanos, toNanos)) ++answered;
        }
        return answered;
    }

    /**
     * Waits until every server has accepted {@code perServer} exchanges that started at or after
     * {@code sinceNanos}; AssertionError after {@code timeoutMillis}.
     */
    void awaitAccepted(long sinceNanos, int perServer, long timeoutMillis) throws InterruptedException {
        await(timeoutMillis, "accepted " + perServer + " requests", s -> acceptedSince(sinceNanos, s) >= perServer);
    }

    /**
     * Waits until every server has answered {@code perServer} exchanges that started at or after
     * {@code sinceNanos} and ended by the time of the check; AssertionError after {@code
     * timeoutMillis}.
     */
    void awaitAnswered(long sinceNanos, int perServer, long timeoutMillis) throws InterruptedException {
        await(timeoutMillis, "answered " + perServer + " requests",
                s -> answeredWithin(sinceNanos, System.nanoTime(), s) >= perServer);
    }

    private interface ServerCondition {
        boolean holds(int server);
    }

    private void await(long timeoutMillis, String what, ServerCondition condition) throws InterruptedException {
        final long deadline = System.nanoTime() + timeoutMillis * 1_000_000;
        for (int server = 0; server < servers.size(); ) {
            if (condition.holds(server)) {
                ++server;
            } else if (System.nanoTime() > deadline) {
                throw new AssertionError("server " + server + " has not " + what + " within " + timeoutMillis
                        + " ms; last exchanges: " + last(5));
            } else {
                Thread.sleep(5);
            }
        }
    }

    private List<Exchange> last(int n) {
        final List<Exchange> all = new ArrayList<>(exchanges);
        return all.subList(Math.max(0, all.size() - n), all.size());
    }

    /**
     * Stops the threads after their current request and returns every exchange. AssertionError
     * when a thread is still waiting for an answer after the client's own timeout and some.
     */
    List<Exchange> stop() throws InterruptedException {
        running = false;
        final long deadline = System.nanoTime() + CLIENT_TIMEOUT.plusSeconds(5).toNanos();
        for (Thread thread : threads) thread.join(Math.max(1, (deadline - System.nanoTime()) / 1_000_000));
        for (Thread thread : threads) {
            if (thread.isAlive()) throw new AssertionError(thread.getName() + " still waits for an answer");
        }
        client.dispatcher().executorService().shutdown();
        client.connectionPool().evictAll();
        return new ArrayList<>(exchanges);
    }
}
