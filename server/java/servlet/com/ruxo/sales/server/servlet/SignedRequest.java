package com.ruxo.sales.server.servlet;

import com.ruxo.sales.server.check.Verdict;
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
import java.util.Map;
import javax.servlet.ServletException;
import javax.servlet.ServletInputStream;
import javax.servlet.http.HttpServletRequest;
import javax.servlet.http.HttpServletRequestWrapper;
import javax.servlet.http.Part;

/**
 * What the application behind the signature filter sees of a request that passed it: the
 * parameters, the query, the body and the filter's attributes of the check's {@link
 * Verdict.Acceptance} (its own signed pairs, and the body replayed byte for byte). Everything else
 * is the container's request. What it hands out is a copy or unmodifiable, and the filter's
 * attributes read from the verdict, so that nothing the application changes reaches what a later
 * dispatch of the request is shown as signed.
 */
final class SignedRequest extends HttpServletRequestWrapper {
    private final Verdict.Acceptance verdict;
    private boolean streamTaken;
    private boolean readerTaken;

    SignedRequest(HttpServletRequest request, Verdict.Acceptance verdict) {
        super(request);
        this.verdict = verdict;
    }

    @Override
    public String getParameter(String name) {
        return verdict.parameters().get(name);
    }

    @Override
    public String[] getParameterValues(String name) {
        final String value = verdict.parameters().get(name);
        return value == null ? null : new String[] {value};
    }

    @Override
    public Enumeration<String> getParameterNames() {
        return Collections.enumeration(verdict.parameters().keySet());
    }

    /** A new unmodifiable map at each call, each name with a new array of its one value. */
    @Override
    public Map<String, String[]> getParameterMap() {
        final Map<String, String[]> map = new LinkedHashMap<>();
        verdict.parameters().forEach((name, value) -> map.put(name, new String[] {value}));
        return Collections.unmodifiableMap(map);
    }

    /** The filter's attributes as the check decided them; any other from the container's request. */
    @Override
    public Object getAttribute(String name) {
        if (SignatureFilter.SIGNED_PAIRS_ATTRIBUTE.equals(name)) return verdict.ownPairs();
        if (SignatureFilter.KEY_LABEL_ATTRIBUTE.equals(name)) return verdict.keyLabel();
        return super.getAttribute(name);
    }

    /** The application's own pairs exactly as sent, or null when it has none in the query. */
    @Override
    public String getQueryString() {
        return verdict.queryString();
    }

    @Override
    public ServletInputStream getInputStream() {
        if (readerTaken) throw new IllegalStateException("getReader() has already been called");
        streamTaken = true;
        return new ReplayedBody(verdict.openBody());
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
        return new BufferedReader(new InputStreamReader(new ReplayedBody(verdict.openBody()), charset));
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
