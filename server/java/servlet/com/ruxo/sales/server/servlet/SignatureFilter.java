package com.ruxo.sales.server.servlet;

import com.ruxo.sales.server.SignatureVerifier;
import com.ruxo.sales.server.servlet.InMemoryNonceStore;
import com.ruxo.sales.server.servlet.NonceStore;
import com.ruxo.sales.server.SignedPair;
import java.io.IOException;
import java.util.Collections;
import java.util.Enumeration;
import java.util.List;
import java.util.Locale;
import java.util.Objects;
import java.util.Optional;
import java.util.logging.Level;
import java.util.logging.Logger;
import javax.servlet.Filter;
import javax.servlet.FilterChain;
import javax.servlet.FilterConfig;
import javax.servlet.ServletException;
import javax.servlet.ServletRequest;
import javax.servlet.ServletResponse;
import javax.servlet.http.HttpServletRequest;
import javax.servlet.http.HttpServletResponse;

/**
 * A servlet filter (Servlet 3.1 and later) that lets through only requests signed by the app's
 * library and bound to this request, and hands the application only what was signed.
 *
 * <p><b>The signed text</b> is the body of an {@code application/x-www-form-urlencoded} request
 * (whose URL must then have no query), or else the raw query ({@code getQueryString()}). The body
 * is read in full before anything parses parameters, up to {@code maxBodyBytes} (1 MiB by
 * default): a longer one is answered with 413 and read no further. Put this filter before any
 * other filter that reads parameters or the body.
 *
 * <p><b>Checks, in this order</b>; the first that fails refuses the request:
 *
 * <ol>
 *   <li>the text is pure ASCII and verifies strictly ({@link SignatureVerifier#verifiedPairs});
 *   <li>the bound {@code ruxo_method} is the request's method and {@code ruxo_path} its raw request
 *       URI ({@code getRequestURI()}: as sent, before any decoding or normalisation), byte for
 *       byte;
 *   <li>the request has no Content-Type header when {@code ruxo_content_type} is absent or empty,
 *       else exactly one equal to it byte for byte (ASCII case aside where HTTP ignores it: a
 *       media type whose only parameter is charset); likewise no Content-Encoding header when
 *       {@code ruxo_content_encoding} is absent, else exactly one equal to it but for case;
 *   <li>{@code ruxo_time} is within the window of this server's clock (5 minutes either way by
 *       default);
 *   <li>a request signed in its query has no body, or an empty one, or the one whose SHA-256 it
 *       binds in {@code ruxo_body_sha256}; a signed form body binds no hash;
 *   <li>{@code ruxo_nonce} is used here for the first time ({@link NonceStore#firstUse}, kept until
 *       the request's time plus the window). Only a request that passed every other check uses up
 *       its nonce.
 * </ol>
 *
 * <p><b>Refusals</b> are 401 with a fixed short body, 413 for a body over the limit, and 503 when
 * the nonce store fails (the filter then fails closed). A refusal for time alone carries {@code
 * Ruxo-Refusal: time}, the server's time in {@code Date}, and {@code Ruxo-Time: ruxo_nonce=N&amp;
 * ruxo_server_time=T&amp;ruxo_window=W&amp;ruxo_clock_skew=M&amp;SIGN=S}: the refused request's nonce,
 * the server's time in whole seconds, the window and the clock skew in seconds, signed under the
 * key, so that a client can trust it. Each refusal logs one line at INFO
 * (503 at WARNING) to the {@code java.util.logging} logger named after this class: the method, the
 * path and the reason; never the query, a signature or the key.
 *
 * <p><b>The application</b> sees a request whose {@code getParameter}, {@code
 * getParameterValues}, {@code getParameterNames}, {@code getParameterMap} and {@code
 * getQueryString} give only its own signed pairs (decoded as UTF-8, without SIGN and the bound
 * pairs), whose body replays byte for byte, and whose attribute {@link #SIGNED_PAIRS_ATTRIBUTE}
 * holds those pairs as a {@code List<SignedPair>} for their exact bytes. {@code getParts()}
 * throws: a multipart body is read from the input stream.
 *
 * <p><b>Configuration.</b> Init-parameters {@value #WINDOW_SECONDS_PARAMETER} (1 to 86400,
 * default 300), {@value #MAX_BODY_BYTES_PARAMETER} (0 to 2147483631, default 1048576) and, when
 * the filter keeps its own in-memory nonce store, {@value #NONCE_CAPACITY_PARAMETER}. The no-arg
 * constructor, for {@code web.xml}, needs {@value #KEY_FILE_PARAMETER}: the path of the file of
 * the 28 key bytes. An unknown or malformed init-parameter makes {@link #init} throw.
 *
 * <p>Thread-safe: one instance serves every request.
 */
public final class SignatureFilter implements Filter {
    /** The request attribute holding the application's signed pairs, a {@code List<SignedPair>}. */
    public static final String SIGNED_PAIRS_ATTRIBUTE = "com.ruxo.sales.server.servlet.signedPairs";
    /** Init-parameter: the signing key file (no-arg constructor only). */
    public static final String KEY_FILE_PARAMETER = "keyFile";
    /** Init-parameter: how far a request's time may be from this server's, in seconds. */
    public static final String WINDOW_SECONDS_PARAMETER = "windowSeconds";
    /** Init-parameter: the longest body read, in bytes. */
    public static final String MAX_BODY_BYTES_PARAMETER = "maxBodyBytes";
    /** Init-parameter: the capacity of the filter's own in-memory nonce store. */
    public static final String NONCE_CAPACITY_PARAMETER = "nonceCapacity";

    public static final int DEFAULT_WINDOW_SECONDS = 300;
    public static final int DEFAULT_MAX_BODY_BYTES = 1 << 20;

    private static final Logger LOG = Logger.getLogger(SignatureFilter.class.getName());
    private static final String FORM_TYPE = "application/x-www-form-urlencoded";
    /** The most the clocks of the servers sharing a nonce store may differ, as a time refusal states it. */
    static final int CLOCK_SKEW_SECONDS = 60;

    /** The verifier and store the filter was constructed with; null when it reads or makes its own. */
    private final SignatureVerifier givenVerifier;
    private final NonceStore givenStore;
    /** Null only before init() when no verifier was given. */
    private volatile FilterSettings settings;

    /** A filter for {@code web.xml}: its key file and settings come from init-parameters. */
    public SignatureFilter() {
        this.givenVerifier = null;
        this.givenStore = null;
    }

    /** A filter with its own in-memory nonce store, for a single server. */
    public SignatureFilter(SignatureVerifier verifier) {
        this.givenVerifier = Objects.requireNonNull(verifier, "verifier");
        this.givenStore = null;
        this.settings = FilterSettings.defaults(verifier, new InMemoryNonceStore());
    }

    /** A filter that records nonces in {@code store}, e.g. one shared by a fleet of servers. */
    public SignatureFilter(SignatureVerifier verifier, NonceStore store) {
        this.givenVerifier = Objects.requireNonNull(verifier, "verifier");
        this.givenStore = Objects.requireNonNull(store, "store");
        this.settings = FilterSettings.defaults(verifier, store);
    }

    /**
     * Reads the init-parameters.
     *
     * @throws ServletException for an unknown or malformed init-parameter, a missing key file (no-arg
     *     constructor), a key file given to a filter constructed with its verifier, a nonce
     *     capacity given to a filter constructed with its store, or a key file that cannot be read
     *     or holds no valid key (the message never shows a key byte)
     */
    @Override
    public void init(FilterConfig config) throws ServletException {
        settings = FilterSettings.read(config, givenVerifier, givenStore);
    }

    @Override
    public void doFilter(ServletRequest req, ServletResponse res, FilterChain chain)
            throws IOException, ServletException {
        if (!(req instanceof HttpServletRequest) || !(res instanceof HttpServletResponse)) {
            throw new ServletException("the signature filter serves HTTP requests only");
        }
        final FilterSettings s = settings;
        if (s == null) {
            throw new ServletException(
                    "the signature filter was not initialised: it needs the init-parameter "
                            + KEY_FILE_PARAMETER);
        }
        final HttpServletRequest request = (HttpServletRequest) req;
        final HttpServletResponse response = (HttpServletResponse) res;
        final Outcome outcome = check(request, s);
        if (outcome.refusal != null) {
            log(request, outcome.refusal);
            final String proof = outcome.refusal == Refusal.TIME
                    ? Refusal.timeProof(s.verifier, outcome.nonce, outcome.nowMillis,
                            s.windowMillis / 1000, CLOCK_SKEW_SECONDS)
                    : null;
            outcome.refusal.send(response, outcome.nowMillis, proof);
            return;
        }
        outcome.request.setAttribute(SIGNED_PAIRS_ATTRIBUTE, outcome.request.ownPairs());
        chain.doFilter(outcome.request, response);
    }

    /** Nothing to release: a nonce store belongs to whoever made it. */
    @Override
    public void destroy() {}

    // A refusal, or the request to hand on.
    private static final class Outcome {
        final Refusal refusal;
        final long nowMillis;
        /** The refused request's nonce, for a time refusal; else null. */
        final String nonce;
        final SignedRequest request;

        Outcome(Refusal refusal, long nowMillis, String nonce, SignedRequest request) {
            this.refusal = refusal;
            this.nowMillis = nowMillis;
            this.nonce = nonce;
            this.request = request;
        }

        static Outcome refused(Refusal refusal) {
            return new Outcome(refusal, System.currentTimeMillis(), null, null);
        }
    }

    private static Outcome check(HttpServletRequest request, FilterSettings s) {
        final boolean form = isForm(request.getContentType());
        final byte[] body;
        try {
            body = BodyReader.read(request, s.maxBodyBytes);
        } catch (BodyReader.TooLarge e) {
            return Outcome.refused(Refusal.BODY_TOO_LARGE);
        } catch (IOException e) {
            return Outcome.refused(Refusal.BODY_UNREADABLE);
        }
        final String query = request.getQueryString();
        final Optional<List<SignedPair>> pairs;
        if (form) {
            if (query != null && !query.isEmpty()) return Outcome.refused(Refusal.QUERY_BESIDE_FORM);
            if (!isAscii(body)) return Outcome.refused(Refusal.NOT_ASCII);
            pairs = s.verifier.verifiedPairs(body);
        } else {
            if (query == null) return Outcome.refused(Refusal.NO_SIGNED_TEXT);
            if (!query.chars().allMatch(c -> c < 0x80)) return Outcome.refused(Refusal.NOT_ASCII);
            pairs = s.verifier.verifiedPairs(query); // the query's chars, as the bytes that came
        }
        if (pairs.isEmpty()) return Outcome.refused(Refusal.SIGNATURE);
        final RequestBinding binding = RequestBinding.of(pairs.get());
        if (binding == null) return Outcome.refused(Refusal.BINDING);
        if (!binding.methodIs(request.getMethod())) return Outcome.refused(Refusal.METHOD);
        if (!binding.pathIs(request.getRequestURI())) return Outcome.refused(Refusal.PATH);
        if (!binding.contentTypeIs(headers(request, "Content-Type"))) {
            return Outcome.refused(Refusal.CONTENT_TYPE);
        }
        if (!binding.contentEncodingIs(headers(request, "Content-Encoding"))) {
            return Outcome.refused(Refusal.CONTENT_ENCODING);
        }
        final long now = System.currentTimeMillis();
        if (Math.abs(now - binding.timeMillis()) > s.windowMillis) {
            return new Outcome(Refusal.TIME, now, binding.nonce(), null);
        }
        final Refusal bodyRefusal = checkBody(form, body, binding);
        if (bodyRefusal != null) return Outcome.refused(bodyRefusal);
        try {
            if (!s.store.firstUse(binding.nonce(), binding.timeMillis() + s.windowMillis)) {
                return Outcome.refused(Refusal.REPLAY);
            }
        } catch (IOException | RuntimeException e) {
            LOG.log(Level.WARNING, "the nonce store failed: " + e);
            return Outcome.refused(Refusal.NONCE_STORE);
        }
        return new Outcome(null, now, null, new SignedRequest(request, binding.own(), body, !form));
    }

    // The values of every header named name, as the container received them.
    private static List<String> headers(HttpServletRequest request, String name) {
        final Enumeration<String> values = request.getHeaders(name);
        return values == null ? List.of() : Collections.list(values);
    }

    // A form body is itself the signed text; any other body must be the one whose hash is bound.
    private static Refusal checkBody(boolean form, byte[] body, RequestBinding binding) {
        if (form) return binding.hasBodyHash() ? Refusal.BODY_HASH : null;
        if (!binding.hasBodyHash()) return body.length == 0 ? null : Refusal.UNSIGNED_BODY;
        return binding.bodyHashMatches(body) ? null : Refusal.BODY_HASH;
    }

    private static boolean isForm(String contentType) {
        if (contentType == null) return false;
        final int semicolon = contentType.indexOf(';');
        final String type = semicolon < 0 ? contentType : contentType.substring(0, semicolon);
        return type.trim().toLowerCase(Locale.ROOT).equals(FORM_TYPE);
    }

    private static boolean isAscii(byte[] text) {
        for (byte b : text) {
            if (b < 0) return false;
        }
        return true;
    }

    private static void log(HttpServletRequest request, Refusal refusal) {
        final Level level = refusal == Refusal.NONCE_STORE ? Level.WARNING : Level.INFO;
        if (!LOG.isLoggable(level)) return;
        LOG.log(level, "refused " + printable(request.getMethod(), 16) + " "
                + printable(request.getRequestURI(), 200) + " (" + refusal.status + "): "
                + refusal.reason);
    }

    // Printable ASCII, other chars as "?", cut after max chars.
    private static String printable(String s, int max) {
        if (s == null) return "-";
        final StringBuilder out = new StringBuilder(Math.min(s.length(), max) + 3);
        for (int i = 0; i < s.length() && i < max; ++i) {
            final char c = s.charAt(i);
            out.append(c >= 0x20 && c < 0x7F ? c : '?');
        }
        if (s.length() > max) out.append("...");
        return out.toString();
    }

}
