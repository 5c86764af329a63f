package com.ruxo.sales.server.servlet;

import com.ruxo.sales.server.SignedPair;
import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.io.UnsupportedEncodingException;
import java.nio.charset.Charset;
import java.nio.charset.IllegalCharsetNameException;
import java.nio.charset.StandardCharsets;
import java.nio.charset.UnsupportedCharsetException;
import java.util.Collection;
import java.util.Collections;
import java.util.Enumeration;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import javax.servlet.ServletException;
import javax.servlet.ServletInputStream;
import javax.servlet.http.HttpServletRequest;
import javax.servlet.http.HttpServletRequestWrapper;
import javax.servlet.http.Part;

/**
 * What the application behind the signature filter sees of a request that passed it: the
 * parameters are the application's own signed pairs (decoded as UTF-8, in request order, without
 * SIGN and the bound pairs), the query is those pairs as sent (or none when the form body was
 * signed), and the body is replayed byte for byte. Everything else is the container's request.
 */
final class SignedRequest extends HttpServletRequestWrapper {
    private final List<SignedPair> own;
    private final byte[] body;
    private final boolean signedInQuery;
    private final String queryString;
    private final Map<String, String[]> parameters;
    private boolean streamTaken;
    private boolean readerTaken;

    /**
     * @param own the application's signed pairs, distinct by name
     * @param body the body as read, which it keeps and never changes
     * @param signedInQuery true when the pairs came from the query, false for a form body
     */
    SignedRequest(HttpServletRequest request, List<SignedPair> own, byte[] body, boolean signedInQuery) {
        super(request);
        this.own = own;
        this.body = body;
        this.signedInQuery = signedInQuery;
        final Map<String, String[]> map = new LinkedHashMap<>();
        final StringBuilder query = new StringBuilder();
        for (SignedPair pair : own) {
            map.put(pair.name(), new String[] {pair.value()});
            if (query.length() > 0) query.append('&');
            query.append(new String(pair.rawName(), StandardCharsets.US_ASCII))
                    .append('=')
                    .append(new String(pair.rawValue(), StandardCharsets.US_ASCII));
        }
        this.parameters = Collections.unmodifiableMap(map);
        this.queryString = signedInQuery && query.length() > 0 ? query.toString() : null;
    }

    /** The application's own signed pairs, in request order. */
    List<SignedPair> ownPairs() {
        return own;
    }

    /**
     * The same view over {@code request}, e.g. a later dispatch of this request: the same pairs,
     * and the whole body again from its first byte.
     */
    SignedRequest over(HttpServletRequest request) {
        return new SignedRequest(request, own, body, signedInQuery);
    }

    @Override
    public String getParameter(String name) {
        final String[] values = parameters.get(name);
        return values == null ? null : values[0];
    }

    @Override
    public String[] getParameterValues(String name) {
        final String[] values = parameters.get(name);
        return values == null ? null : values.clone();
    }

    @Override
    public Enumeration<String> getParameterNames() {
        return Collections.enumeration(parameters.keySet());
    }

    @Override
    public Map<String, String[]> getParameterMap() {
        return parameters;
    }

    /** The application's own pairs exactly as sent, or null when it has none in the query. */
    @Override
    public String getQueryString() {
        return queryString;
    }

    @Override
    public ServletInputStream getInputStream() {
        if (readerTaken) throw new IllegalStateException("getReader() has already been called");
        streamTaken = true;
        return new ReplayedBody(body);
    }

    /** The body decoded by the request's charset, ISO-8859-1 when it names none (as the Servlet API says). */
    @Override
    public BufferedReader getReader() throws UnsupportedEncodingException {
        if (streamTaken) throw new IllegalStateException("getInputStream() has already been called");
        final String name = getCharacterEncoding();
        Charset charset = StandardCharsets.ISO_8859_1;
        if (name != null) {
            try {
                charset = Charset.forName(name);
            } catch (IllegalCharsetNameException | UnsupportedCharsetException e) {
                throw new UnsupportedEncodingException(name);
            }
        }
        readerTaken = true;
        return new BufferedReader(new InputStreamReader(new ReplayedBody(body), charset));
    }

    /** Not available: the container cannot parse a body that the filter has read. */
    @Override
    public Collection<Part> getParts() throws ServletException {
        throw partsUnavailable();
    }

    /** Not available, as {@link #getParts()}. */
    @Override
    public Part getPart(String name) throws ServletException {
        throw partsUnavailable();
    }

    private static ServletException partsUnavailable() {
        return new ServletException(
                "multipart parts are not parsed behind the signature filter; read the verified body"
                        + " from getInputStream()");
    }
}
