import com.ruxo.sales.http.SigningInterceptor;
import com.ruxo.sales.httptest.TestKeys;
import com.ruxo.sales.httptest.TestServer;
import com.ruxo.sales.server.servlet.InMemoryNonceStore;
import com.ruxo.sales.server.servlet.SignatureFilter;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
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
 * answer fails the run.
 *
 * <p>Usage: java -Djava.library.path=DIR -Druxo.test.keyFile=KEY -cp CLASSPATH HttpLoadBenchmark
 * [ROUNDS [REQUESTS_PER_ROUND]]
 */
public final class HttpLoadBenchmark {
    static final int THREADS = 16;

    /** The application on both servers: what a small handler does with a request. */
    static final class Application extends HttpServlet {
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

    private static OkHttpClient client(boolean signed) {
        final OkHttpClient.Builder b = new OkHttpClient.Builder()
                .connectionPool(new ConnectionPool(2 * THREADS, 1, TimeUnit.MINUTES));
        if (signed) b.addInterceptor(new SigningInterceptor());
        return b.build();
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
    private static Timing round(ExecutorService pool, OkHttpClient client, TestServer server,
            Workload workload, int requests) throws Exception {
        final AtomicInteger next = new AtomicInteger();
        final List<Future<?>> done = new ArrayList<>();
        final long cpuStart = OS.getProcessCpuTime();
        final long start = System.nanoTime();
        for (int t = 0; t < THREADS; ++t) {
            done.add(pool.submit(() -> {
                for (int i; (i = next.getAndIncrement()) < requests; ) {
                    try (Response response = client.newCall(workload.request(server, i)).execute()) {
                        if (response.code() != 200) {
                            throw new IllegalStateException("request " + i + " answered " + response.code());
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

    private static void compare(String name, Workload workload, TestServer signedServer,
            TestServer plainServer, int rounds, int requests) throws Exception {
        final OkHttpClient signed = client(true), plain = client(false);
        final ExecutorService pool = Executors.newFixedThreadPool(THREADS);
        try {
            for (int i = 0; i < 2; ++i) {
                round(pool, signed, signedServer, workload, requests);
                round(pool, plain, plainServer, workload, requests);
            }
            final double[] ratios = new double[rounds];
            final double[] signedRate = new double[rounds];
            final double[] plainRate = new double[rounds];
            final double[] cpuRatios = new double[rounds];
            final double[] signedCpu = new double[rounds];
            final double[] plainCpu = new double[rounds];
            for (int r = 0; r < rounds; ++r) {
                Timing ts, tp;
                if (r % 2 == 0) {
                    tp = round(pool, plain, plainServer, workload, requests);
                    ts = round(pool, signed, signedServer, workload, requests);
                } else {
                    ts = round(pool, signed, signedServer, workload, requests);
                    tp = round(pool, plain, plainServer, workload, requests);
                }
                ratios[r] = tp.seconds / ts.seconds;
                signedRate[r] = requests / ts.seconds;
                plainRate[r] = requests / tp.seconds;
                cpuRatios[r] = ts.cpuSeconds / tp.cpuSeconds;
                signedCpu[r] = ts.cpuSeconds * 1e6 / requests;
                plainCpu[r] = tp.cpuSeconds * 1e6 / requests;
            }
            for (double[] a : new double[][] {ratios, signedRate, plainRate, cpuRatios, signedCpu, plainCpu}) {
                Arrays.sort(a);
            }
            System.out.printf("%-40s signed/unsigned throughput: median %.2fx (min %.2fx, max %.2fx;"
                            + " median %.0f vs %.0f requests/s)%n",
                    name, ratios[rounds / 2], ratios[0], ratios[rounds - 1], signedRate[rounds / 2],
                    plainRate[rounds / 2]);
            System.out.printf("%-40s signed/unsigned CPU time:   median %.2fx (min %.2fx, max %.2fx;"
                            + " median %.0f vs %.0f us per request, client and server)%n",
                    "", cpuRatios[rounds / 2], cpuRatios[0], cpuRatios[rounds - 1], signedCpu[rounds / 2],
                    plainCpu[rounds / 2]);
        } finally {
            pool.shutdownNow();
        }
    }

    public static void main(String[] args) throws Exception {
        final int rounds = args.length > 0 ? Integer.parseInt(args[0]) : 11;
        final int requests = args.length > 1 ? Integer.parseInt(args[1]) : 20_000;
        // Room for every nonce of the run, warm-up included: they are all within the window.
        final int nonces = 2 * (rounds + 2) * requests + 1_000;
        try (TestServer signedServer = TestServer.start(
                        new SignatureFilter(TestKeys.verifier(), new InMemoryNonceStore(nonces)),
                        new Application());
                TestServer plainServer = TestServer.start(null, new Application())) {
            System.out.printf("%d client threads, %d rounds of %d requests per side%n", THREADS, rounds, requests);
            compare("GET, 11 pairs in the query", HttpLoadBenchmark::queryGet, signedServer, plainServer,
                    rounds, requests);
            compare("POST, 11 pairs in a form body", HttpLoadBenchmark::formPost, signedServer, plainServer,
                    rounds, requests);
        }
    }
}
