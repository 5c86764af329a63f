package com.ruxo.sales.httptest;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.util.LinkedHashMap;
import java.util.Map;
import okhttp3.Request;
import okio.Buffer;

/**
 * A request as it goes on the wire, field by field, immutable: a captured request, or a copy with
 * one field changed, sent through {@link RawHttp}. The query and the content type are null when
 * absent.
 */
public final class WireRequest {
    public final String method;
    public final String path;
    public final String query;
    public final String contentType;
    public final byte[] body;

    public WireRequest(String method, String path, String query, String contentType, byte[] body) {
        this.method = method;
        this.path = path;
        this.query = query;
        this.contentType = contentType;
        this.body = body.clone();
    }

    /** The OkHttp request (e.g. one the interceptor signed) as OkHttp would send it. */
    public static WireRequest of(Request request) throws IOException {
        byte[] body = new byte[0];
        String contentType = null;
        if (request.body() != null) {
            if (request.body().contentType() != null) contentType = request.body().contentType().toString();
            final Buffer buffer = new Buffer();
            request.body().writeTo(buffer);
            body = buffer.readByteArray();
        }
        return new WireRequest(request.method(), request.url().encodedPath(),
                request.url().encodedQuery(), contentType, body);
    }

    public WireRequest withMethod(String m) {
        return new WireRequest(m, path, query, contentType, body);
    }

    public WireRequest withPath(String p) {
        return new WireRequest(method, p, query, contentType, body);
    }

    public WireRequest withQuery(String q) {
        return new WireRequest(method, path, q, contentType, body);
    }

    public WireRequest withBody(String type, byte[] b) {
        return new WireRequest(method, path, query, type, b);
    }

    /** The body as text, one char per byte. */
    public String bodyText() {
        return new String(body, StandardCharsets.ISO_8859_1);
    }

    /** The request target: the path and, if any, "?" and the query. */
    public String target() {
        return path + (query == null ? "" : "?" + query);
    }

    /** The bytes {@link RawHttp#request} makes of it. */
    public byte[] bytes() {
        final Map<String, String> headers = new LinkedHashMap<>();
        if (contentType != null) headers.put("Content-Type", contentType);
        return RawHttp.request(method, target(), headers, body);
    }

    /** Sends it to 127.0.0.1:port on a connection of its own. */
    public RawHttp.Response sendTo(int port) throws IOException {
        return RawHttp.send(port, bytes());
    }

    @Override
    public String toString() {
        final String shown = bodyText();
        return method + " " + target() + (contentType == null ? "" : " [" + contentType + "] ")
                + (shown.length() > 120 ? shown.substring(0, 120) + "..." : shown);
    }
}
