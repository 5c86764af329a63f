package com.ruxo.sales.httptest;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import okhttp3.HttpUrl;
import okhttp3.Request;
import okio.Buffer;

/**
 * A request as it goes on the wire, field by field, immutable: a captured request, or a copy with
 * one field changed, sent through {@link RawHttp}. The query and the content type are null when
 * absent. Its Host header names the host the request was signed for: the captured URL's, as OkHttp
 * writes it, or 127.0.0.1.
 */
public final class WireRequest {
    public final String method;
    public final String path;
    public final String query;
    public final String contentType;
    public final byte[] body;
    /** The Host header's value. */
    public final String host;

    public WireRequest(String method, String path, String query, String contentType, byte[] body) {
        this(method, path, query, contentType, body, "127.0.0.1");
    }

    private WireRequest(String method, String path, String query, String contentType, byte[] body, String host) {
        this.method = method;
        this.path = path;
        this.query = query;
        this.contentType = contentType;
        this.body = body.clone();
        this.host = host;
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
        final HttpUrl url = request.url();
        final String host = url.host().indexOf(':') >= 0 ? "[" + url.host() + "]" : url.host();
        return new WireRequest(request.method(), url.encodedPath(), url.encodedQuery(), contentType, body,
                url.port() == HttpUrl.defaultPort(url.scheme()) ? host : host + ":" + url.port());
    }

    public WireRequest withMethod(String m) {
        return new WireRequest(m, path, query, contentType, body, host);
    }

    public WireRequest withPath(String p) {
        return new WireRequest(method, p, query, contentType, body, host);
    }

    public WireRequest withQuery(String q) {
        return new WireRequest(method, path, q, contentType, body, host);
    }

    public WireRequest withBody(String type, byte[] b) {
        return new WireRequest(method, path, query, type, b, host);
    }

    public WireRequest withHost(String h) {
        return new WireRequest(method, path, query, contentType, body, h);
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
        final List<String> headers = new ArrayList<>();
        headers.add("Host: " + host);
        if (contentType != null) headers.add("Content-Type: " + contentType);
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
