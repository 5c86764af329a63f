import com.ruxo.sales.http.SigningInterceptor;
import com.ruxo.sales.http.SigningListener;
import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicReference;
import okhttp3.MediaType;
import okhttp3.OkHttpClient;
import okhttp3.Request;
import okhttp3.RequestBody;
import okhttp3.Response;
import okio.Buffer;

/**
 * The app's HTTP client for the Node tests: OkHttp with the project's SigningInterceptor (and the
 * library built with the test key), sending what standard input asks, one request a line:
 *
 * <pre>METHOD \t URL \t CONTENT_TYPE or - \t BODY_HEX or - \t HEADERS or -</pre>
 *
 * (HEADERS: "Name: value" lines joined by "|"), and printing one line for each, tab-separated:
 * the status, the response body in hex, then the last attempt as it went on the wire (method, URL,
 * Content-Type or -, body in hex), the number of clock offsets the interceptor adopted so far, the
 * attempts sent for this call, and the number of retired-key refusals it was told of. A call that
 * fails prints "failed" and the exception. The arguments name the headers the interceptor binds.
 */
public final class SigningClient {
    private SigningClient() {}

    public static void main(String[] args) throws IOException {
        final AtomicInteger adopted = new AtomicInteger();
        final AtomicInteger retired = new AtomicInteger();
        final AtomicInteger attempts = new AtomicInteger();
        final AtomicReference<Request> lastSent = new AtomicReference<>();
        final SigningInterceptor signing = new SigningInterceptor().withListener(new SigningListener() {
            @Override
            public void clockOffsetAdopted(long offsetMillis) {
                adopted.incrementAndGet();
            }

            @Override
            public void keyRetired() {
                retired.incrementAndGet();
            }
        }).withBoundHeaders(args);
        final OkHttpClient client = new OkHttpClient.Builder()
                .addInterceptor(signing)
                .addNetworkInterceptor(chain -> {
                    attempts.incrementAndGet();
                    lastSent.set(chain.request());
                    return chain.proceed(chain.request());
                })
                .retryOnConnectionFailure(false)
                .build();
        final PrintStream out = new PrintStream(System.out, true, "ISO-8859-1");
        final BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.ISO_8859_1));
        for (String line; (line = in.readLine()) != null; ) {
            final String[] f = line.split("\t", -1);
            final RequestBody body = f[3].equals("-") ? null
                    : RequestBody.create(f[2].equals("-") ? null : MediaType.get(f[2]), hex(f[3]));
            attempts.set(0);
            final Request.Builder request = new Request.Builder().url(f[1]).method(f[0], body);
            if (!f[4].equals("-")) {
                for (String header : f[4].split("\\|")) {
                    request.addHeader(header.substring(0, header.indexOf(':')), header.substring(header.indexOf(':') + 1).trim());
                }
            }
            try (Response response = client.newCall(request.build()).execute()) {
                final Request sent = lastSent.get();
                out.println(response.code() + "\t" + toHex(response.body().bytes()) + "\t" + sent.method() + "\t"
                        + sent.url() + "\t" + (sent.header("Content-Type") == null ? "-" : sent.header("Content-Type"))
                        + "\t" + toHex(bodyOf(sent)) + "\t" + adopted.get() + "\t" + attempts.get() + "\t" + retired.get());
            } catch (IOException | RuntimeException e) {
                out.println("failed\t" + e.toString().replace('\t', ' ').replace('\n', ' '));
            }
        }
    }

    private static byte[] bodyOf(Request request) throws IOException {
        if (request.body() == null) return new byte[0];
        final Buffer buffer = new Buffer();
        request.body().writeTo(buffer);
        return buffer.readByteArray();
    }

    private static byte[] hex(String s) {
        final byte[] bytes = new byte[s.length() / 2];
        for (int i = 0; i < bytes.length; ++i) bytes[i] = (byte) Integer.parseInt(s.substring(2 * i, 2 * i + 2), 16);
        return bytes;
    }

    private static String toHex(byte[] bytes) {
        final StringBuilder s = new StringBuilder();
        for (byte b : bytes) s.append(String.format("%02x", b & 0xff));
        return s.toString();
    }
}
