package com.ruxo.sales.server.servlet;

import com.ruxo.sales.server.KeyRing;
import com.ruxo.sales.server.SignatureVerifier;
import com.ruxo.sales.server.check.FilterInitParameters;
import com.ruxo.sales.server.check.InboundRequest;
import com.ruxo.sales.server.check.SignatureCheck;
import com.ruxo.sales.server.check.Verdict;
import com.ruxo.sales.server.nonce.NonceStore;
import java.io.IOException;
import java.util.Collections;
import java.util.Enumeration;
import java.util.HashSet;
import java.util.LinkedHashMap;
import java.util.Locale;
import java.util.Map;
import java.util.Objects;
import java.util.Set;
import javax.servlet.DispatcherType;
import javax.servlet.Filter;
import javax.servlet.FilterChain;
import javax.servlet.FilterConfig;
import javax.servlet.ServletException;
import javax.servlet.ServletRequest;
import javax.servlet.ServletResponse;
import javax.servlet.http.HttpServletRequest;
import javax.servlet.http.HttpServletResponse;

/**
 * A servlet filter that lets through only requests signed by the app's library and bound to this
 * request, and hands the application only what was signed. The decision is {@link
 * SignatureCheck}'s (its Javadoc gives the checks, refusals and logging); this filter reads the
 * request, runs the check, and either writes the refusal or passes on a request that shows only
 * the signed view.
 *
 * <p><b>The application</b> sees a request whose {@code getParameter}, {@code
 * getParameterValues}, {@code getParameterNames}, {@code getParameterMap} and {@code
 * getQueryString} give only its own signed pairs (decoded as UTF-8, without SIGN and the bound
 * pairs), whose body replays byte for byte, whose attribute {@link #SIGNED_PAIRS_ATTRIBUTE} holds
 * those pairs as a {@code List<SignedPair>} for their exact bytes, and whose attribute {@link
 * #KEY_LABEL_ATTRIBUTE} holds the label of the key that verified it. {@code getParts()} throws: a
 * multipart body is read from the input stream.
 *
 * <p><b>Dispatches.</b> Map the filter for every dispatcher type (REQUEST, FORWARD, INCLUDE, ASYNC,
 * ERROR): it verifies a request once, when it arrives, and marks it; a later forward, include,
 * async or error dispatch of that request passes with the same signed view and the whole body
 * again, and a dispatch of a request that it never verified is refused (an include of one is left
 * out). Mapped for REQUEST only, a servlet outside the mapping could forward or include an
 * unsigned request into a protected one.
 *
 * <p><b>Place it first</b>: nothing may read parameters or the body before it.
 *
 * <p><b>Configuration.</b> The constructors that take keys or a store read the remaining settings
 * from init-parameters ({@link FilterInitParameters}); the no-arg constructor, for {@code
 * web.xml}, needs {@value #KEY_FILE_PARAMETER} (one key) or {@value #KEY_FILES_PARAMETER}
 * ({@code label=path} entries, newest first); a filter constructed with a whole {@link
 * SignatureCheck} takes no init-parameter. An unknown or malformed init-parameter, or a nonce store
 * that cannot serve, makes {@link #init} throw, so the container does not serve with a
 * half-configured filter.
 *
 * <p>Thread-safe: one instance serves every request.
 */
public final class SignatureFilter implements Filter {
    /** The request attribute holding the application's signed pairs, a {@code List<SignedPair>}. */
    public static final String SIGNED_PAIRS_ATTRIBUTE = "com.ruxo.sales.server.servlet.signedPairs";
    /** The request attribute holding the label (a String) of the key that verified the request. */
    public static final String KEY_LABEL_ATTRIBUTE = "com.ruxo.sales.server.servlet.keyLabel";
    /** Init-parameter: the signing key file (no-arg constructor only). */
    public static final String KEY_FILE_PARAMETER = FilterInitParameters.KEY_FILE;
    /** Init-parameter: several labelled key files, newest first (no-arg constructor only). */
    public static final String KEY_FILES_PARAMETER = FilterInitParameters.KEY_FILES;
    /** Init-parameter: how far a request's time may be from this server's, in seconds. */
    public static final String WINDOW_SECONDS_PARAMETER = FilterInitParameters.WINDOW_SECONDS;
    /** Init-parameter: how much the clocks of the servers sharing a nonce store may differ, in seconds. */
    public static final String CLOCK_SKEW_SECONDS_PARAMETER = FilterInitParameters.CLOCK_SKEW_SECONDS;
    /** Init-parameter: the longest body read, in bytes. */
    public static final String MAX_BODY_BYTES_PARAMETER = FilterInitParameters.MAX_BODY_BYTES;
    /** Init-parameter: the capacity of the filter's own in-memory nonce store. */
    public static final String NONCE_CAPACITY_PARAMETER = FilterInitParameters.NONCE_CAPACITY;
    /** Init-parameter: the JNDI name of the DataSource of a shared nonce store. */
    public static final String NONCE_DATA_SOURCE_PARAMETER = FilterInitParameters.NONCE_DATA_SOURCE;

    public static final int DEFAULT_WINDOW_SECONDS = SignatureCheck.DEFAULT_WINDOW_SECONDS;
    public static final int DEFAULT_MAX_BODY_BYTES = SignatureCheck.DEFAULT_MAX_BODY_BYTES;

    /** Marks a request this filter verified; its value is the check's {@link Verdict}. */
    private static final String VERDICT_ATTRIBUTE = "com.ruxo.sales.server.servlet.verdict";

    private final SignatureVerifier givenVerifier;
    private final NonceStore givenStore;
    private final SignatureCheck givenCheck;
    /** Null only before init() when the filter reads its keys from init-parameters. */
    private volatile SignatureCheck check;

    /** A filter for {@code web.xml}: its key file and settings come from init-parameters. */
    public SignatureFilter() {
        this(null, null, null);
    }

    /** A filter with its own in-memory nonce store, for a single server. */
    public SignatureFilter(SignatureVerifier verifier) {
        this(Objects.requireNonNull(verifier, "verifier"), null, null);
    }

    /** A filter that records nonces in {@code store}, e.g. one shared by a fleet of servers. */
    public SignatureFilter(SignatureVerifier verifier, NonceStore store) {
        this(Objects.requireNonNull(verifier, "verifier"), Objects.requireNonNull(store, "store"), null);
    }

    /**
     * A filter over the keys of {@code ring} (newest first, e.g. while a key is rotated), with its
     * own in-memory nonce store: a request verifies under any of them, and {@link
     * #KEY_LABEL_ATTRIBUTE} names the one that matched.
     */
    public SignatureFilter(KeyRing ring) {
        this(new SignatureVerifier(Objects.requireNonNull(ring, "ring")), null, null);
    }

    /** A filter over the keys of {@code ring} that records nonces in {@code store}. */
    public SignatureFilter(KeyRing ring, NonceStore store) {
        this(new SignatureVerifier(Objects.requireNonNull(ring, "ring")), Objects.requireNonNull(store, "store"),
                null);
    }

    /** A filter that runs {@code check}, configured in full (it takes no init-parameter). */
    public SignatureFilter(SignatureCheck check) {
        this(null, null, Objects.requireNonNull(check, "check"));
    }

    private SignatureFilter(SignatureVerifier verifier, NonceStore store, SignatureCheck check) {
        this.givenVerifier = verifier;
        this.givenStore = store;
        this.givenCheck = check;
        if (check != null) {
            this.check = check;
        } else if (verifier != null) {
            this.check = FilterInitParameters.read(Map.of(), verifier, store);
        }
    }

    /**
     * Reads the init-parameters and prepares the nonce store.
     *
     * @throws ServletException for an unknown or malformed init-parameter, a missing key file
     *     (no-arg constructor), a setting that the constructor already fixed, a key file that
     *     cannot be read or holds no valid key (the message never shows a key byte), or a nonce
     *     store that cannot serve (the message says what to do)
     */
    @Override
    public void init(FilterConfig config) throws ServletException {
        final Map<String, String> parameters = new LinkedHashMap<>();
        for (String name : Collections.list(config.getInitParameterNames())) {
            parameters.put(name, config.getInitParameter(name));
        }
        final SignatureCheck configured;
        if (givenCheck != null) {
            if (!parameters.isEmpty()) {
                throw new ServletException("the signature filter was constructed with its check, so it takes no"
                        + " init-parameter; it was given " + String.join(", ", parameters.keySet()));
            }
            configured = givenCheck;
        } else {
            try {
                configured = FilterInitParameters.read(parameters, givenVerifier, givenStore);
            } catch (IllegalArgumentException e) {
                throw new ServletException(e.getMessage());
            }
        }
        try {
            configured.prepare();
        } catch (IOException e) {
            throw new ServletException("the signature filter's nonce store cannot serve: " + e.getMessage(), e);
        }
        final SignatureCheck previous = check;
        check = configured;
        if (previous != null && previous != configured && givenCheck == null) previous.close();
    }

    @Override
    public void doFilter(ServletRequest req, ServletResponse res, FilterChain chain)
            throws IOException, ServletException {
        if (!(req instanceof HttpServletRequest) || !(res instanceof HttpServletResponse)) {
            throw new ServletException("the signature filter serves HTTP requests only");
        }
        final SignatureCheck c = check;
        if (c == null) {
            throw new ServletException("the signature filter was not initialised: it needs the init-parameter "
                    + KEY_FILE_PARAMETER + " or " + KEY_FILES_PARAMETER);
        }
        final HttpServletRequest request = (HttpServletRequest) req;
        final HttpServletResponse response = (HttpServletResponse) res;
        final Object mark = request.getAttribute(VERDICT_ATTRIBUTE);
        if (mark instanceof Verdict && ((Verdict) mark).accepted()) {
            chain.doFilter(new SignedRequest(request, (Verdict) mark), response);
            return;
        }
        if (request.getDispatcherType() != DispatcherType.REQUEST) {
            final Verdict refused = c.refuseUnverifiedDispatch(request.getMethod(), request.getRequestURI());
            if (request.getDispatcherType() != DispatcherType.INCLUDE && !response.isCommitted()) {
                response.resetBuffer();
                send(response, refused);
            }
            return;
        }
        final Verdict verdict = c.check(read(request));
        if (!verdict.accepted()) {
            send(response, verdict);
            return;
        }
        request.setAttribute(VERDICT_ATTRIBUTE, verdict);
        request.setAttribute(SIGNED_PAIRS_ATTRIBUTE, verdict.ownPairs());
        request.setAttribute(KEY_LABEL_ATTRIBUTE, verdict.keyLabel());
        chain.doFilter(new SignedRequest(request, verdict), response);
    }

    /** Closes a nonce store that the filter made itself from its init-parameters. */
    @Override
    public void destroy() {
        final SignatureCheck c = check;
        if (c != null && c != givenCheck) c.close();
    }

    // The request as the check takes it: the raw request line's parts, every header as the
    // container hands it over (each value of a repeated one), the body. A target that is no path
    // (CONNECT's authority) reads as the empty path, which is refused. The servlet API does not
    // show an absolute-form target's authority, so the Host header names the host.
    private static InboundRequest read(HttpServletRequest request) throws IOException {
        final String uri = request.getRequestURI();
        final InboundRequest.Builder in = InboundRequest.builder(request.getMethod(), uri == null ? "" : uri)
                .query(request.getQueryString());
        final Enumeration<String> names = request.getHeaderNames();
        final Set<String> seen = new HashSet<>();
        while (names != null && names.hasMoreElements()) {
            final String name = names.nextElement();
            if (!seen.add(name.toLowerCase(Locale.ROOT))) continue; // getHeaders gave them all
            final Enumeration<String> values = request.getHeaders(name);
            while (values != null && values.hasMoreElements()) in.header(name, values.nextElement());
        }
        return in.body(request.getInputStream(), request.getContentLengthLong()).build();
    }

    private static void send(HttpServletResponse response, Verdict refusal) throws IOException {
        response.setStatus(refusal.responseStatus());
        for (Map.Entry<String, String> header : refusal.responseHeaders().entrySet()) {
            response.setHeader(header.getKey(), header.getValue());
        }
        final byte[] body = refusal.responseBody();
        response.setContentLength(body.length);
        response.getOutputStream().write(body);
    }
}
