package com.ruxo.sales.http;

import com.ruxo.sales.util.CoreApi;
import java.io.IOException;
import java.security.SecureRandom;
import java.util.Date;
import okhttp3.Interceptor;
import okhttp3.Request;
import okhttp3.Response;

/**
 * Signs every request of an OkHttp client with the app's native library ({@link CoreApi#get}),
 * bound to its method, path, time and body, for a server that checks it with the signature filter
 * of ruxo-servlet.jar.
 *
 * <p>Add it as an application interceptor, {@code new OkHttpClient.Builder().addInterceptor(new
 * SigningInterceptor())}: it may call {@code chain.proceed} twice (see below), which OkHttp allows
 * only there, and it must see the request before OkHttp retries or follows redirects, since a
 * request sent elsewhere must be signed anew.
 *
 * <p><b>Which bytes are signed.</b> The parameter text is the application's own pairs, exactly as
 * encoded on the wire, followed by the bound pairs {@code ruxo_method}, {@code ruxo_path}, {@code
 * ruxo_body_sha256} (for a body that is not a form), {@code ruxo_time} and {@code ruxo_nonce}:
 *
 * <ul>
 *   <li>a request without a body: its encoded query, and the signed text replaces the query;
 *   <li>an {@code application/x-www-form-urlencoded} body: the body, and the signed text replaces
 *       the body (same media type); the URL must have no query;
 *   <li>any other body: the encoded query plus the SHA-256 of the body's exact bytes, and the
 *       signed text replaces the query; the body is sent as it is.
 * </ul>
 *
 * What goes on the wire is byte for byte what {@code CoreApi.get} returned: when OkHttp would
 * re-encode the signed query, the call fails instead. The application's own pairs must be what the
 * server's strict check accepts (pure ASCII, {@code key=value} pairs, distinct keys, none named
 * {@code SIGN} or like a bound pair); otherwise the call fails with an IOException that says why,
 * before anything is sent. Bodies are read into memory once, so that a retried attempt sends the
 * same bytes.
 *
 * <p><b>Clock.</b> A server that refuses a request for its timestamp alone says so in the {@code
 * Ruxo-Refusal: time} header of its 401, with its own time in {@code Date}. The interceptor then
 * keeps the difference between that time and the phone's clock, and sends the request once more
 * with a fresh timestamp and nonce (safe for any method: nothing was acted on). Later requests use
 * the corrected time.
 *
 * <p>Thread-safe: one instance serves every call of a client. Signing errors of the library
 * ({@code UnsatisfiedLinkError} when libruxo_core.so is not loadable, {@code OutOfMemoryError})
 * propagate unchanged.
 */
public final class SigningInterceptor implements Interceptor {
    /** The header of a refusal for time alone, and its value. */
    static final String REFUSAL_HEADER = "Ruxo-Refusal";
    static final String TIME_REFUSAL = "time";

    private static final String SIGN_MARKER = "&SIGN=";
    private static final int SIGNATURE_LENGTH = 32;

    private final Clock clock;
    private final SecureRandom random = new SecureRandom();
    /** Server time minus this phone's clock, learnt from a refusal for time. */
    private volatile long clockOffsetMillis;

    /** An interceptor that stamps requests with the system clock. */
    public SigningInterceptor() {
        this(Clock.SYSTEM);
    }

    SigningInterceptor(Clock clock) {
        this.clock = clock;
    }

    @Override
    public Response intercept(Chain chain) throws IOException {
        final PreparedRequest prepared = PreparedRequest.of(chain.request());
        final Response response = chain.proceed(sign(prepared));
        final Date serverTime = refusedForTime(response) ? response.headers().getDate("Date") : null;
        if (serverTime == null) return response;
        clockOffsetMillis = serverTime.getTime() - clock.currentTimeMillis();
        response.close();
        return chain.proceed(sign(prepared));
    }

    private Request sign(PreparedRequest prepared) throws IOException {
        final long nowSeconds = Math.floorDiv(clock.currentTimeMillis() + clockOffsetMillis, 1000L);
        final byte[] nonce = new byte[16];
        random.nextBytes(nonce);
        final String params = prepared.parameters(nowSeconds, Hex.lower(nonce));
        final String signed = CoreApi.get(null, params);
        if (signed == null
                || signed.length() != params.length() + SIGN_MARKER.length() + SIGNATURE_LENGTH
                || !signed.startsWith(params)
                || !signed.startsWith(SIGN_MARKER, params.length())) {
            throw new IOException("the native library returned a malformed signed string");
        }
        return prepared.withSigned(signed);
    }

    private static boolean refusedForTime(Response response) {
        return response.code() == 401 && TIME_REFUSAL.equals(response.header(REFUSAL_HEADER));
    }
}
