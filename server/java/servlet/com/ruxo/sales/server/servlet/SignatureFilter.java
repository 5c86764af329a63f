package com.ruxo.sales.server.servlet;

import com.ruxo.sales.server.check.InboundRequest;
import com.ruxo.sales.server.check.SignatureCheck;
import com.ruxo.sales.server.check.Verdict;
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
import javax.servlet.ServletContext;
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
 * <p><b>Dispatches.</b> It verifies a request once, on its REQUEST dispatch, and marks it; a later
 * forward, include, async or error dispatch of that request passes with the same signed view and
 * the whole body again, and one of a request that it never verified is refused (an include of one
 * is left out). It belongs first in the chain, mapped for every dispatcher type and
 * async-supported: docs/filter.md ("Where it sits", "Dispatcher types") says why.
 *
 * <p><b>Configuration.</b> In {@code web.xml}, the no-arg constructor reads its settings from
 * init-parameters ({@link SignatureCheck#fromSettings} lists them): {@code keyFile} (one key) or
 * {@code keyFiles} ({@code label=path} entries, newest first), and optionally a {@code listener}
 * class, loaded with the web application's class loader. In code, {@link
 * #SignatureFilter(SignatureCheck)} runs a check whose builder holds every setting; it then takes no
 * init-parameter. An unknown or malformed init-parameter, or a nonce store that cannot serve, makes
 * {@link #init} throw, so the container does not serve with a half-configured filter.
 *
 * <p><b>What it closes.</b> {@link #destroy} closes what the filter built itself (the check it made
 * from init-parameters, and with it that check's nonce store), and never a check given to its
 * constructor, which stays the giver's to close.
 *
 * <p>Thread-safe: one instance serves every request.
 */
public final class SignatureFilter implements Filter {
    /** The request attribute holding the application's signed pairs, a {@code List<SignedPair>}. */
    public static final String SIGNED_PAIRS_ATTRIBUTE = "com.ruxo.sales.server.servlet.signedPairs";
    /** The request attribute holding the label (a String) of the key that verified the request. */
    public static final String KEY_LABEL_ATTRIBUTE = "com.ruxo.sales.server.servlet.keyLabel";

    /** Marks a request this filter verified; its value is the check's {@link Verdict.Acceptance}. */
    private static final String VERDICT_ATTRIBUTE = "com.ruxo.sales.server.servlet.verdict";

    /** The check given to the constructor; null for a filter that makes its own at init. */
    private final SignatureCheck given;
    /** Null until init() when the filter makes its own check. */
    private volatile SignatureCheck check;

    /** A filter for {@code web.xml}: its key file and settings come from init-parameters. */
    public SignatureFilter() {
        this.given = null;
    }

    /**
     * A filter that runs {@code check}, configured in full by its builder (it takes no
     * init-parameter). The filter never closes it.
     *
     * @param check the check to run on every request
     * @throws NullPointerException when {@code check} is null
     */
    public SignatureFilter(SignatureCheck check) {
        this.given = Objects.requireNonNull(check, "check");
        this.check = check;
    }

    /**
     * Makes the check from the init-parameters (no-arg constructor), and prepares its nonce store.
     * When that fails, it closes what it made before it throws, so that nothing it started (a
     * shared store's upkeep thread) outlives the failed deployment.
     *
     * @throws ServletException for an unknown or malformed init-parameter, a missing key file, any
     *     init-parameter given to a filter constructed with its check, a key file that cannot be
     *     read or holds no valid key (the message never shows a key byte), a listener class that
     *     cannot be loaded or made, or a nonce store that cannot serve (the message says what to
     *     do)
     */
    @Override
    public void init(FilterConfig config) throws ServletException {
        final Map<String, String> parameters = new LinkedHashMap<>();
        for (String name : Collections.list(config.getInitParameterNames())) {
            parameters.put(name, config.getInitParameter(name));
        }
        final SignatureCheck made;
        if (given != null) {
            if (!parameters.isEmpty()) {
                throw new ServletException("the signature filter was constructed with its check, so it takes no"
                        + " init-parameter; it was given " + String.join(", ", parameters.keySet()));
            }
            made = null;
        } else if (check != null) {
            throw new ServletException("the signature filter was initialised already");
        } else {
            try {
                made = SignatureCheck.fromSettings(parameters, webApplicationLoader(config));
            } catch (IllegalArgumentException e) {
                throw new ServletException(e.getMessage());
            }
        }
        final SignatureCheck configured = made != null ? made : given;
        try {
            configured.prepare();
        } catch (IOException | RuntimeException e) {
            if (made != null) made.close();
            throw new ServletException("the signature filter's nonce store cannot serve: " + e.getMessage(), e);
        }
        check = configured;
    }

    @Override
    public void doFilter(ServletRequest req, ServletResponse res, FilterChain chain)
            throws IOException, ServletException {
        if (!(req instanceof HttpServletRequest) || !(res instanceof HttpServletResponse)) {
            throw new ServletException("the signature filter serves HTTP requests only");
        }
        final SignatureCheck c = check;
        if (c == null) {
            throw new ServletException("the signature filter was not initialised: it needs the init-parameter"
                    + " keyFile or keyFiles");
        }
        final HttpServletRequest request = (HttpServletRequest) req;
        final HttpServletResponse response = (HttpServletResponse) res;
        final Object mark = request.getAttribute(VERDICT_ATTRIBUTE);
        if (mark instanceof Verdict.Acceptance) {
            chain.doFilter(new SignedRequest(request, (Verdict.Acceptance) mark), response);
            return;
        }
        if (request.getDispatcherType() != DispatcherType.REQUEST) {
            final Verdict.Rejection refused = c.refuseUnverifiedDispatch(request.getMethod(), request.getRequestURI());
            if (request.getDispatcherType() != DispatcherType.INCLUDE && !response.isCommitted()) {
                response.resetBuffer();
                send(response, refused);
            }
            return;
        }
        final Verdict verdict = c.check(read(request));
        if (!verdict.accepted()) {
            send(response, verdict.rejection());
            return;
        }
        final Verdict.Acceptance accepted = verdict.acceptance();
        request.setAttribute(VERDICT_ATTRIBUTE, accepted);
        request.setAttribute(SIGNED_PAIRS_ATTRIBUTE, accepted.ownPairs());
        request.setAttribute(KEY_LABEL_ATTRIBUTE, accepted.keyLabel());
        chain.doFilter(new SignedRequest(request, accepted), response);
    }

    /**
     * Closes the check that the filter made from its init-parameters, and so the nonce store that
     * check made; a check given to the constructor is left open, for its giver to close.
     */
    @Override
    public void destroy() {
        final SignatureCheck c = check;
        if (c != null && c != given) {
            check = null;
            c.close();
        }
    }

    // The class loader of the web application: its context's, else the thread's at init.
    private static ClassLoader webApplicationLoader(FilterConfig config) {
        final ServletContext context = config.getServletContext();
        final ClassLoader loader = context == null ? null : context.getClassLoader();
        return loader != null ? loader : Thread.currentThread().getContextClassLoader();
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

    private static void send(HttpServletResponse response, Verdict.Rejection refusal) throws IOException {
        response.setStatus(refusal.status());
        for (Map.Entry<String, String> header : refusal.headers().entrySet()) {
            response.setHeader(header.getKey(), header.getValue());
        }
        final byte[] body = refusal.body();
        response.setContentLength(body.length);
        response.getOutputStream().write(body);
    }
}
