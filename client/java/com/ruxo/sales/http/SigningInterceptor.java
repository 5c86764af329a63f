package com.ruxo.sales.http;

import com.ruxo.sales.util.CoreApi;
import java.io.IOException;
import java.security.SecureRandom;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.HashSet;
import java.util.List;
import java.util.Locale;
import java.util.Set;
import java.util.logging.Level;
import java.util.logging.Logger;
import okhttp3.HttpUrl;
import okhttp3.Interceptor;
import okhttp3.Request;
import okhttp3.Response;

/**
 * Signs the requests of an OkHttp client with the app's native library ({@link CoreApi#get}),
 * bound to their method, path, host, body framing, body, time and nonce, and to the headers it is
 * told to bind ({@link #withBoundHeaders}), for a server that checks them with the signature filter
 * of ruxo-servlet.jar. The wire format is docs/protocol.md's.
 *
 * <p>Add it as an application interceptor, {@code new OkHttpClient.Builder().addInterceptor(
 * SigningInterceptor.forHosts("api.example.com"))}: it may call {@code chain.proceed} twice (see
 * below), which OkHttp allows only there, and it must see the request before OkHttp retries or
 * follows redirects, since a request sent elsewhere must be signed anew. {@link #forHosts} signs
 * only the requests to the app's own servers and passes every other request through untouched; the
 * no-arg constructor signs every request of the client, so give it only to a client that talks to
 * nothing else. An app-wide client uses {@code forHosts}.
 *
 * <p><b>Which bytes are signed.</b> The parameter text is the application's own pairs, exactly as
 * encoded on the wire, followed by the bound pairs {@code ruxo_method}, {@code ruxo_path}, {@code
 * ruxo_host} (the URL's host, and its port unless it is the scheme's default), {@code
 * ruxo_content_type} and {@code ruxo_content_encoding} (for a request with a body), {@code
 * ruxo_body_sha256} (for a body that is not a form), {@code ruxo_headers} and {@code
 * ruxo_headers_sha256} (when it binds headers), {@code ruxo_time} and {@code ruxo_nonce}:
 *
 * <ul>
 *   <li>a request without a body: its encoded query, and the signed text replaces the query;
 *   <li>an {@code application/x-www-form-urlencoded} body: the body, and the signed text replaces
 *       the body (same media type); the URL must have no query;
 *   <li>any other body: the encoded query plus the SHA-256 of the body's exact bytes, and the
 *       signed text replaces the query; the body is sent as it is.
 * </ul>
 *
 * A request with a body binds the {@code Content-Type} that goes on the wire (or its absence) and
 * its {@code Content-Encoding}, if any; a request without a body may carry neither header.
 *
 * <p><b>Normal form.</b> Before signing, the path and the query are rewritten to the normal form
 * that every container reads alike, without changing what they decode to: escapes of unreserved
 * characters are decoded ({@code %7E} becomes {@code ~}), the hex digits of the others are upper
 * case, and characters that RFC 3986 does not allow there are percent-encoded as UTF-8 (a raw
 * "&#123;" in a query becomes {@code %7B}). The application reads on the server what it sent. A
 * path that is still not in normal form is refused: an empty segment other than a final one
 * ({@code //}), a {@code .} or {@code ..} segment, a {@code ;}, or the escapes {@code %2F}, {@code
 * %5C}, {@code %00} and {@code %25}. So is a path or a query whose escapes do not spell UTF-8
 * ({@code %E9} alone, {@code %C0%AF}, {@code %ED%A0%80}): the server refuses them.
 *
 * <p>What goes on the wire is byte for byte what {@code CoreApi.get} returned: when OkHttp would
 * re-encode the signed path or query, the call fails instead. The application's own pairs must be
 * what the server's strict check accepts (pure ASCII, {@code key=value} pairs, distinct keys, none
 * named {@code SIGN} or like a bound pair); otherwise the call fails with an IOException that says
 * why, before anything is sent. Bodies are read into memory once, so that a retried attempt sends
 * the same bytes.
 *
 * <p><b>Clock.</b> A server that refuses a request for its time alone proves it: its 401 carries
 * {@code Ruxo-Refusal: time} and a {@code Ruxo-Time} header that states the refused attempt's
 * nonce, the server's time, its window and its fleet's clock skew, signed under the key. Only such
 * a refusal, for the very attempt it answers, changes anything: the interceptor then adopts the
 * server's time as its clock offset (telling the listener), and sends the request once more with a
 * fresh time and nonce only when the refusal proves that no copy of the attempt could have been
 * accepted anywhere while it was on its way (its time was further from the server's than the
 * window, the skew, one second and the wait together). Otherwise it returns the 401 as it came, and
 * later requests use the corrected time. So one call never makes the server act twice, for any
 * method. Any other response, a forged or stale refusal included, goes back to the app as it came
 * and changes nothing.
 *
 * <p><b>Retired keys.</b> A server that no longer accepts the key this build signs with answers
 * 401 with {@code Ruxo-Refusal: key}; the interceptor tells the listener ({@link
 * SigningListener#keyRetired()}) and returns the response as it came. The header is not
 * authenticated: take it as a hint to check for an update, never as a reason to act.
 *
 * <p><b>Failures.</b> When libruxo_core.so cannot be loaded or linked, every call fails with an
 * IOException whose cause is the {@link LinkageError} ({@code UnsatisfiedLinkError} on the first
 * call, {@code NoClassDefFoundError} on later ones), with {@code execute} and {@code enqueue} alike,
 * and nothing is sent. {@code OutOfMemoryError} propagates unchanged.
 *
 * <p>Immutable settings and thread-safe: one instance serves every call of a client.
 */
public final class SigningInterceptor implements Interceptor {
    private static final Logger LOG = Logger.getLogger(SigningInterceptor.class.getName());
    private static final SigningListener NO_LISTENER = new SigningListener() {};
    private static final String SIGN_MARKER = "&SIGN=";
    private static final int SIGNATURE_LENGTH = 32;
    /** Headers that OkHttp writes itself below the interceptor, or that are bound already. */
    private static final List<String> UNBINDABLE = Arrays.asList(
            "host", "content-length", "transfer-encoding", "connection", "content-type", "content-encoding");

    private final Clock clock;
    /** The hosts it signs for, as {@link HttpUrl#host()} spells them; null for every host. */
    private final Set<String> hosts;
    private final SigningListener listener;
    /** The names of the headers it binds, lower case, in order; empty for none. */
    private final List<String> boundHeaders;
    private final SecureRandom random = new SecureRandom();
    /** Server time minus this phone's clock, from the last authenticated time refusal. */
    private volatile long clockOffsetMillis;

    /** An interceptor that signs every request of its client, stamped with the system clock. */
    public SigningInterceptor() {
        this(Clock.SYSTEM);
    }

    SigningInterceptor(Clock clock) {
        this(clock, null, NO_LISTENER, Collections.<String>emptyList(), 0);
    }

    private SigningInterceptor(
            Clock clock, Set<String> hosts, SigningListener listener, List<String> boundHeaders, long offset) {
        this.clock = clock;
        this.hosts = hosts;
        this.listener = listener;
        this.boundHeaders = boundHeaders;
        this.clockOffsetMillis = offset;
    }

    /**
     * An interceptor that signs only the requests whose URL host is one of {@code hosts}, compared
     * without regard to case (and as OkHttp spells a host: {@code [::1]} and {@code ::1} are one
     * host, an internationalised name is its punycode). Every other request goes on untouched, and
     * its response never touches the clock.
     *
     * @param hosts the hosts whose requests are signed
     * @return a new interceptor
     * @throws IllegalArgumentException when no host is given or one is not a valid host name
     * @throws NullPointerException when {@code hosts} or one of them is null
     */
    public static SigningInterceptor forHosts(String... hosts) {
        if (hosts.length == 0) throw new IllegalArgumentException("forHosts needs at least one host");
        final Set<String> canonical = new HashSet<>();
        for (String host : hosts) {
            if (host == null) throw new NullPointerException("a host is null");
            canonical.add(new HttpUrl.Builder().scheme("http").host(host).build().host());
        }
        return new SigningInterceptor(Clock.SYSTEM, Collections.unmodifiableSet(canonical), NO_LISTENER, Collections.<String>emptyList(), 0);
    }

    /**
     * A copy of this interceptor (same hosts and bound headers, starting from the clock offset this
     * one has learnt) that tells {@code listener} when it adopts a clock offset, when a server
     * refuses its key as retired, and when the library fails to sign. It replaces any listener
     * this one has.
     *
     * @param listener what is told
     * @return a new interceptor
     * @throws NullPointerException when {@code listener} is null
     */
    public SigningInterceptor withListener(SigningListener listener) {
        if (listener == null) throw new NullPointerException("listener");
        return new SigningInterceptor(clock, hosts, listener, boundHeaders, clockOffsetMillis);
    }

    /**
     * A copy of this interceptor (same hosts and listener, starting from the clock offset this one
     * has learnt) that also binds the headers named, in this order, e.g. {@code
     * withBoundHeaders("Authorization")}: each request it signs must carry each of them exactly
     * once, as the application set it, or the call fails with an IOException before anything is
     * sent; the server then refuses a copy whose header was changed, removed or repeated. Bind
     * only headers the application sets itself: OkHttp adds some below the interceptor (a
     * CookieJar's Cookie, a default User-Agent), which the interceptor never sees. It replaces
     * any names this one binds; no names binds none.
     *
     * @param names the headers' names, in the order they are bound (any case)
     * @return a new interceptor; this one is unchanged
     * @throws IllegalArgumentException when a name is not an HTTP token, is given twice (in any
     *     case), or is one of Host, Content-Length, Transfer-Encoding and Connection (which OkHttp
     *     writes itself) or Content-Type and Content-Encoding (which are bound already)
     * @throws NullPointerException when {@code names} or one of them is null
     */
    public SigningInterceptor withBoundHeaders(String... names) {
        final List<String> lower = new ArrayList<>();
        for (String name : names) {
            if (name == null) throw new NullPointerException("a header name is null");
            final String n = name.toLowerCase(Locale.ROOT);
            if (n.isEmpty() || !n.chars().allMatch(SigningInterceptor::isTokenChar)) {
                throw new IllegalArgumentException("\"" + name + "\" is not a header name");
            }
            if (UNBINDABLE.contains(n)) {
                throw new IllegalArgumentException(
                        name + " cannot be bound: OkHttp writes it itself, or it is bound already");
            }
            if (lower.contains(n)) throw new IllegalArgumentException(name + " is named twice");
            lower.add(n);
        }
        return new SigningInterceptor(clock, hosts, listener, Collections.unmodifiableList(lower), clockOffsetMillis);
    }

    private static boolean isTokenChar(int c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || "!#$%&'*+-.^_`|~".indexOf(c) >= 0;
    }

    @Override
    public Response intercept(Chain chain) throws IOException {
        final Request request = chain.request();
        if (hosts != null && !hosts.contains(request.url().host())) return chain.proceed(request);
        final PreparedRequest prepared = PreparedRequest.of(request, boundHeaders);
        final Attempt first = sign(prepared);
        final Response response = first.send(chain);
        if (first.refusal == null || !first.refusal.provesNoCopyAccepted(first.epochSeconds, first.elapsedMillis)) {
            return response;
        }
        response.close();
        final Attempt retry = sign(prepared);
        return retry.send(chain);
    }

    // One signed attempt and, once sent, what its answer proves.
    private final class Attempt {
        final Request request;
        final String nonce;
        final long epochSeconds;
        TimeRefusal refusal;
        long elapsedMillis;

        Attempt(Request request, String nonce, long epochSeconds) {
            this.request = request;
            this.nonce = nonce;
            this.epochSeconds = epochSeconds;
        }

        // Sends it, and adopts the server's time from an authenticated refusal of it.
        Response send(Chain chain) throws IOException {
            final long sentAt = System.nanoTime();
            final Response response = chain.proceed(request);
            final long receivedAtMillis = clock.currentTimeMillis();
            elapsedMillis = (System.nanoTime() - sentAt) / 1_000_000;
            try {
                refusal = TimeRefusal.of(response, nonce, SigningInterceptor.this::library);
            } catch (IOException | RuntimeException e) {
                response.close();
                throw e;
            }
            if (refusal != null) adopt(refusal.offsetMillis(receivedAtMillis));
            if (response.code() == 401 && TimeRefusal.KEY_REFUSAL.equals(response.header(TimeRefusal.REFUSAL_HEADER))) {
                keyRetired();
            }
            return response;
        }
    }

    private Attempt sign(PreparedRequest prepared) throws IOException {
        // The nearest whole second: an honest request is then at most half a second from its stamp
        // when it leaves, whatever the instant of signing within the second.
        final long nowSeconds = Math.floorDiv(clock.currentTimeMillis() + clockOffsetMillis + 500, 1000L);
        final byte[] nonceBytes = new byte[16];
        random.nextBytes(nonceBytes);
        final String nonce = Hex.lower(nonceBytes);
        final String params = prepared.parameters(nowSeconds, nonce);
        final String signed = library(params);
        if (signed == null
                || signed.length() != params.length() + SIGN_MARKER.length() + SIGNATURE_LENGTH
                || !signed.startsWith(params)
                || !signed.startsWith(SIGN_MARKER, params.length())) {
            final IOException malformed = new IOException("the native library returned a malformed signed string");
            signingFailed(malformed);
            throw malformed;
        }
        return new Attempt(prepared.withSigned(signed), nonce, nowSeconds);
    }

    // CoreApi.get, with a library that cannot be loaded or linked as an IOException.
    private String library(String params) throws IOException {
        try {
            return CoreApi.get(null, params);
        } catch (LinkageError e) {
            signingFailed(e);
            throw new IOException("libruxo_core.so cannot be loaded or linked, so nothing can be signed", e);
        }
    }

    private void adopt(long offsetMillis) {
        clockOffsetMillis = offsetMillis;
        try {
            listener.clockOffsetAdopted(offsetMillis);
        } catch (Throwable e) {
            ignoreListenerFailure(e, "clockOffsetAdopted");
        }
    }

    private void keyRetired() {
        try {
            listener.keyRetired();
        } catch (Throwable e) {
            ignoreListenerFailure(e, "keyRetired");
        }
    }

    private void signingFailed(Throwable cause) {
        try {
            listener.signingFailed(cause);
        } catch (Throwable e) {
            ignoreListenerFailure(e, "signingFailed");
        }
    }

    // A listener's failure changes nothing; only the VM's own errors go on.
    private static void ignoreListenerFailure(Throwable e, String method) {
        if (e instanceof VirtualMachineError) throw (VirtualMachineError) e;
        LOG.log(Level.WARNING, "the signing listener threw from " + method + "; ignored", e);
    }
}
