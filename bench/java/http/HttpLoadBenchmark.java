import com.ruxo.sales.http.SigningInterceptor;
import com.ruxo.sales.httptest.Setup;
import com.ruxo.sales.httptest.TestKeys;
import com.ruxo.sales.httptest.TestServer;
import com.ruxo.sales.server.SignatureVerifier;
import com.ruxo.sales.server.nonce.InMemoryNonceStore;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.security.SecureRandom;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;
import javax.servlet.http.HttpServlet;
import javax.servlet.http.HttpServletRequest;
import javax.servlet.http.HttpServletResponse;
import okhttp3.ConnectionPool;
import okhttp3.FormBody;
import okhttp3.HttpUrl;
import okhttp3.Interceptor;
import okhttp3.OkHttpClient;
import okhttp3.Request;
import okhttp3.Response;

/**
 * Throughput of signed requests (SigningInterceptor and SignatureFilter, with libruxo_core.so
 * signing) against the same requests unsigned to the same application without the filter, side
 * by side in one JVM: two Jetty servers on 127.0.0.1, 16 client threads of honest requests. The
 * application reads every parameter and the body and answers with a short line.
 *
 * <p>After a warm-up, each round sends a batch of requests to one side and then to the other (the
 * order alternating from round to round) and takes the ratio of the two throughputs, and that of
 * the CPU time the process spent on each side (clients and servers together); the medians over
 * the rounds are printed. Every signed request must be accepted (200): any other
 * answer fails the run. The comparison ({@link Side}, {@link #compare}) serves
 * NonceStoreLoadBenchmark too.
 *
 * <p>Three modes, each its own comparison: {@code whole} (the interceptor and the filter, against
 * neither); {@code server} (the filter's share alone: a plain client replays a request the
 * interceptor signed once, each copy with a fresh time and nonce and signed again by {@link
 * SignatureVerifier#sign} under the test key before its round starts, against the unsigned request
 * to the server without the filter); {@code client} (the interceptor's share alone: the interceptor
 * against a client interceptor that does nothing, both to the server without the filter).
 *
 * <p>Usage: java -Djava.library.path=DIR -Druxo.test.keyFile=KEY -cp CLASSPATH HttpLoadBenchmark
 * [ROUNDS [REQUESTS_PER_ROUND [MODES]]], MODES a comma-separated list of whole, server and client
 * (all three by default)
 */
public final class HttpLoadBenchmark {
    static final int THREADS = 16;

    /** The application on both servers: what a small handler does with a request. */
    public static final class Application extends HttpServlet {
        private static final long serialVersionUID = 1L;

        @Override
        protected void service(HttpServletRequest request, HttpServletResponse response)
                throws IOException {
            long size = request.getInputStream().readAllBytes().length;
            for (Map.Entry<String, String[]> e : request.getParameterMap().entrySet()) {
                size += e.getKey().length() + e.getValue()[0].length();
            }
            final byte[] answer = ("ok " + size + "\n").getBytes(StandardCharsets.US_ASCII);
            response.setContentType("text/plain;charset=US-ASCII");
            response.setContentLength(answer.length);
            response.getOutputStream().write(answer);
        }
    }

    /** One kind of request, made for a server. */
    interface Workload {
        Request request(TestServer server, int i);
    }

    static final String TYPICAL =
            "IMSI=460001234567890&RIMSI=460001234567890&PMOD=1&IMEI=867530912345678&PROD=1&"
                    + "PRON=1&TYPE=1&CTYPE=1&ITYPE=1&PLMN=46000";

    static Request queryGet(TestServer server, int i) {
        return new Request.Builder().url(HttpUrl.get(server.url("/api/orders")).newBuilder()
                .encodedQuery(TYPICAL + "&seq=" + i).build()).build();
    }

    static Request formPost(TestServer server, int i) {
        final FormBody.Builder form = new FormBody.Builder();
        for (String pair : TYPICAL.split("&")) {
            form.add(pair.substring(0, pair.indexOf('=')), pair.substring(pair.indexOf('=') + 1));
        }
        return new Request.Builder().url(server.url("/api/orders")).post(form.add("seq", "" + i).build()).build();
    }

    static OkHttpClient client(boolean signed) {
        return client(signed ? new SigningInterceptor() : null);
    }

    // A client with `interceptor` (none when null).
    static OkHttpClient client(Interceptor interceptor) {
        final OkHttpClient.Builder b = new OkHttpClient.Builder()
                .connectionPool(new ConnectionPool(2 * THREADS, 1, TimeUnit.MINUTES));
        if (interceptor != null) b.addInterceptor(interceptor);
        return b.build();
    }

    /** The client side's peer: an interceptor that passes every request on as it is. */
    static final Interceptor PASS_THROUGH = chain -> chain.proceed(chain.request());

    /**
     * The GETs the interceptor signs, made without it: one request the interceptor signed, its
     * signed parameters cut before {@code ruxo_time}, and for each request of a round that text
     * with the current time and a fresh nonce, signed by the verifier. {@link #prepare} makes a
     * round's requests before the round starts, so the round times the server's work alone.
     */
    static final class ReplayedGets implements Workload {
        private static final String TIME_PAIR = "&ruxo_time=";
        private final SignatureVerifier verifier;
        private final String path;
        private final String boundPrefix;
        private final SecureRandom random = new SecureRandom();
        private Request[] requests = new Request[0];

        ReplayedGets(SignatureVerifier verifier, TestServer server) throws IOException {
            this.verifier = verifier;
            final String[] captured = new String[2];
            final OkHttpClient capturing = new OkHttpClient.Builder()
                    .addInterceptor(new SigningInterceptor())
                    .addNetworkInterceptor(chain -> {
                        captured[0] = chain.request().url().encodedPath();
                        captured[1] = chain.request().url().encodedQuery();
                        return chain.proceed(chain.request());
                    })
                    .build();
            try (Response response = capturing.newCall(queryGet(server, 0)).execute()) {
                if (response.code() != 200) throw new IllegalStateException("the captured GET answered " + response.code());
            }
            final int cut = captured[1].lastIndexOf(TIME_PAIR);
            if (cut < 0) throw new IllegalStateException("no ruxo_time in the signed query " + captured[1]);
            this.path = captured[0];
            this.boundPrefix = captured[1].substring(0, cut);
        }

        /** Signs {@code count} copies, each with the current time and a fresh nonce. */
        void prepare(TestServer server, int count) {
            final long now = Math.floorDiv(System.currentTimeMillis() + 500, 1000L);
            final HttpUrl base = HttpUrl.get(server.url(path));
            final byte[] nonce = new byte[16];
            requests = new Request[count];
            for (int i = 0; i < count; ++i) {
                random.nextBytes(nonce);
                final String params = boundPrefix + TIME_PAIR + now + "&ruxo_nonce=" + hex(nonce);
                final String signed = new String(
                        verifier.sign(params.getBytes(StandardCharsets.US_ASCII)), StandardCharsets.US_ASCII);
                requests[i] = new Request.Builder().url(base.newBuilder().encodedQuery(signed).build()).build();
            }
        }

        @Override
        public Request request(TestServer server, int i) {
            return requests[i];
        }

        private static String hex(byte[] bytes) {
            final StringBuilder s = new StringBuilder(2 * bytes.length);
            for (byte b : bytes) s.append(Character.forDigit((b >> 4) & 15, 16)).append(Character.forDigit(b & 15, 16));
            return s.toString();
        }
    }

    /**
     * One side of a comparison: a client, the server it sends to, and what to do before each of
     * its rounds (e.g. point the server at a store).
     */
    static final class Side {
        final String name;
        final OkHttpClient client;
        final TestServer server;
        final Runnable beforeRound;

        Side(String name, OkHttpClient client, TestServer server, Runnable beforeRound) {
            this.name = name;
            this.client = client;
            this.server = server;
            this.beforeRound = beforeRound;
        }
    }

    /** One side's round: wall seconds and the process's CPU seconds (both sides run in it). */
    static final class Timing {
        final double seconds;
        final double cpuSeconds;

        Timing(double seconds, double cpuSeconds) {
            this.seconds = seconds;
            this.cpuSeconds = cpuSeconds;
        }
    }

    private static final com.sun.management.OperatingSystemMXBean OS =
            (com.sun.management.OperatingSystemMXBean) java.lang.management.ManagementFactory.getOperatingSystemMXBean();

    // Sends `requests` requests from THREADS threads; any answer but 200 throws.
    private static Timing round(ExecutorService pool, Side side, Workload workload, int requests)
            throws Exception {
        side.beforeRound.run();
        final AtomicInteger next = new AtomicInteger();
        final List<Future<?>> done = new ArrayList<>();
        final long cpuStart = OS.getProcessCpuTime();
        final long start = System.nanoTime();
        for (int t = 0; t < THREADS; ++t) {
            done.add(pool.submit(() -> {
                for (int i; (i = next.getAndIncrement()) < requests; ) {
                    try (Response response = side.client.newCall(workload.request(side.server, i)).execute()) {
                        if (response.code() != 200) {
                            throw new IllegalStateException(side.name + ": request " + i + " answered "
                                    + response.code());
                        }
                        response.body().bytes();
                    }
                }
                return null;
            }));
        }
        for (Future<?> f : done) f.get();
        return new Timing((System.nanoTime() - start) / 1e9, (OS.getProcessCpuTime() - cpuStart) / 1e9);
    }

    /**
     * Runs two warm-up rounds of each side, then {@code rounds} rounds of {@code requests}
     * requests per side, the order alternating; prints the medians of a's throughput over b's
     * and of a's CPU time (this JVM's) over b's.
     */
    static void compare(String name, Workload workload, Side a, Side b, int rounds, int requests)
            throws Exception {
        final ExecutorService pool = Executors.newFixedThreadPool(THREADS);
        try {
            for (int i = 0; i < 2; ++i) {
                round(pool, a, workload, requests);
                round(pool, b, workload, requests);
            }
            final double[] ratios = new double[rounds];
            final double[] aRate = new double[rounds];
            final double[] bRate = new double[rounds];
            final double[] cpuRatios = new double[rounds];
            final double[] aCpu = new double[rounds];
            final double[] bCpu = new double[rounds];
            for (int r = 0; r < rounds; ++r) {
                Timing ta, tb;
                if (r % 2 == 0) {
                    tb = round(pool, b, workload, requests);
                    ta = round(pool, a, workload, requests);
                } else {
                    ta = round(pool, a, workload, requests);
                    tb = round(pool, b, workload, requests);
                }
                ratios[r] = tb.seconds / ta.seconds;
                aRate[r] = requests / ta.seconds;
                bRate[r] = requests / tb.seconds;
                cpuRatios[r] = ta.cpuSeconds / tb.cpuSeconds;
                aCpu[r] = ta.cpuSeconds * 1e6 / requests;
                bCpu[r] = tb.cpuSeconds * 1e6 / requests;
            }
            for (double[] x : new double[][] {ratios, aRate, bRate, cpuRatios, aCpu, bCpu}) Arrays.sort(x);
            final String sides = a.name + "/" + b.name;
            System.out.printf("%-40s %s throughput: median %.2fx (min %.2fx, max %.2fx;"
                            + " median %.0f vs %.0f requests/s)%n",
                    name, sides, ratios[rounds / 2], ratios[0], ratios[rounds - 1], aRate[rounds / 2],
                    bRate[rounds / 2]);
            System.out.printf("%-40s %s CPU time:   median %.2fx (min %.2fx, max %.2fx;"
                            + " median %.0f vs %.0f us per request, this JVM)%n",
                    "", sides, cpuRatios[rounds / 2], cpuRatios[0], cpuRatios[rounds - 1], aCpu[rounds / 2],
                    bCpu[rounds / 2]);
        } finally {
            pool.shutdownNow();
        }
    }

    /** The machine's cores and load averages (1, 5, 15 minutes), from /proc/loadavg. */
    static String machine() throws IOException {
        final String loadavg = new String(Files.readAllBytes(Paths.get("/proc/loadavg")), StandardCharsets.US_ASCII);
        final String[] fields = loadavg.trim().split(" ");
        return Runtime.getRuntime().availableProcessors() + " cores, load " + fields[0] + " " + fields[1] + " "
                + fields[2];
    }

    private static final Runnable NOTHING = () -> {};

    public static void main(String[] args) throws Exception {
        final int rounds = args.length > 0 ? Integer.parseInt(args[0]) : 11;
        final int requests = args.length > 1 ? Integer.parseInt(args[1]) : 20_000;
        final List<String> modes = Arrays.asList((args.length > 2 ? args[2] : "whole,server,client").split(","));
        for (String mode : modes) {
            if (!Arrays.asList("whole", "server", "client").contains(mode)) {
                throw new IllegalArgumentException("unknown mode " + mode + ": whole, server or client");
            }
        }
        // Room for every nonce of the run (GETs, POSTs and replayed GETs), warm-up included: they are
        // all within the window.
        final int nonces = 3 * (rounds + 2) * requests + 1_000;
        System.out.println("machine: " + machine());
        try (TestServer signedServer = TestServer.start(
                        Setup.filter(TestKeys.verifier(), new InMemoryNonceStore(nonces))
                                .servlet(new Application()));
                TestServer plainServer = TestServer.start(Setup.withoutFilter().servlet(new Application()))) {
            final Side signed = new Side("signed", client(true), signedServer, NOTHING);
            final Side unsigned = new Side("unsigned", client(false), plainServer, NOTHING);
            System.out.printf("%d client threads, %d rounds of %d requests per side%n", THREADS, rounds, requests);
            if (modes.contains("whole")) {
                compare("GET, 11 pairs in the query", HttpLoadBenchmark::queryGet, signed, unsigned, rounds, requests);
                compare("POST, 11 pairs in a form body", HttpLoadBenchmark::formPost, signed, unsigned, rounds,
                        requests);
            }
            if (modes.contains("server")) {
                final ReplayedGets replayed = new ReplayedGets(TestKeys.verifier(), signedServer);
                final Side filter = new Side("filter", client(false), signedServer,
                        () -> replayed.prepare(signedServer, requests));
                // The replayed requests for the filter's side, the plain GET for the other.
                final Workload gets = (server, i) -> server == signedServer
                        ? replayed.request(server, i) : queryGet(server, i);
                compare("server alone: GET replayed, re-signed", gets, filter, unsigned, rounds, requests);
            }
            if (modes.contains("client")) {
                final Side interceptor = new Side("interceptor", client(true), plainServer, NOTHING);
                final Side passThrough = new Side("pass-through", client(PASS_THROUGH), plainServer, NOTHING);
                compare("client alone: GET, no filter", HttpLoadBenchmark::queryGet, interceptor, passThrough,
                        rounds, requests);
            }
        }
        System.out.println("machine afterwards: " + machine());
    }
}
