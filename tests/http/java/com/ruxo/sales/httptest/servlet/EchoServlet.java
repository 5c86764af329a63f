package com.ruxo.sales.httptest.servlet;

import com.ruxo.sales.httptest.Seen;
import com.ruxo.sales.server.SignedPair;
import com.ruxo.sales.server.servlet.SignatureFilter;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.Reader;
import java.nio.charset.StandardCharsets;
import java.util.Collections;
import java.util.List;
import java.util.Map;
import javax.servlet.http.HttpServlet;
import javax.servlet.http.HttpServletRequest;
import javax.servlet.http.HttpServletResponse;

/**
 * The application in the tests: answers 200 with what it saw, one item a line, every string as
 * the hex of its UTF-8 bytes ({@link Seen} reads it), the dispatcher type, the Content-Type
 * header and the character encoding included. A request header {@code Echo-Read: reader} makes
 * it read the body through getReader instead of getInputStream.
 */
final class EchoServlet extends HttpServlet {
    private static final long serialVersionUID = 1L;

    @Override
    protected void service(HttpServletRequest request, HttpServletResponse response)
            throws IOException {
        final StringBuilder out = new StringBuilder();
        line(out, "method", request.getMethod());
        line(out, "dispatch", request.getDispatcherType().name());
        line(out, "uri", request.getRequestURI());
        line(out, "query", request.getQueryString());
        line(out, "key", (String) request.getAttribute(SignatureFilter.KEY_LABEL_ATTRIBUTE));
        line(out, "type", request.getHeader("Content-Type"));
        line(out, "charset", request.getCharacterEncoding());
        for (Map.Entry<String, String[]> e : request.getParameterMap().entrySet()) {
            line(out, "map", e.getKey(), e.getValue());
        }
        for (String name : Collections.list(request.getParameterNames())) {
            line(out, "name", name);
            line(out, "get", name, request.getParameter(name));
            line(out, "values", name, request.getParameterValues(name));
        }
        final Object pairs = request.getAttribute(SignatureFilter.SIGNED_PAIRS_ATTRIBUTE);
        if (pairs != null) {
            for (Object o : (List<?>) pairs) {
                final SignedPair p = (SignedPair) o;
                out.append("pair ").append(Seen.hex(p.rawName())).append(' ')
                        .append(Seen.hex(p.rawValue())).append(' ')
                        .append(Seen.hex(p.valueBytes())).append('\n');
            }
        }
        final byte[] body;
        if ("reader".equals(request.getHeader("Echo-Read"))) {
            final Reader reader = request.getReader();
            final StringBuilder text = new StringBuilder();
            for (int c = reader.read(); c >= 0; c = reader.read()) text.append((char) c);
            body = text.toString().getBytes(StandardCharsets.UTF_8);
        } else {
            final InputStream in = request.getInputStream();
            final ByteArrayOutputStream bytes = new ByteArrayOutputStream();
            in.transferTo(bytes);
            body = bytes.toByteArray();
        }
        out.append("body ").append(Seen.hex(body)).append('\n');
        final byte[] answer = out.toString().getBytes(StandardCharsets.US_ASCII);
        response.setStatus(200);
        response.setContentType("text/plain;charset=US-ASCII");
        response.setContentLength(answer.length);
        response.getOutputStream().write(answer);
    }

    // "item hex hex ...": a null string as "-".
    private static void line(StringBuilder out, String item, String... strings) {
        out.append(item);
        for (String s : strings) {
            out.append(' ').append(s == null ? "-" : Seen.hex(s.getBytes(StandardCharsets.UTF_8)));
        }
        out.append('\n');
    }

    private static void line(StringBuilder out, String item, String name, String[] values) {
        final String[] all = new String[values == null ? 1 : values.length + 1];
        all[0] = name;
        if (values != null) System.arraycopy(values, 0, all, 1, values.length);
        line(out, item, all);
    }
}
