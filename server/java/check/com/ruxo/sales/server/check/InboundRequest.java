package com.ruxo.sales.server.check;

import java.io.ByteArrayInputStream;
import java.io.InputStream;
import java.util.ArrayList;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.Objects;

/**
 * A request as it arrived, in plain values, for {@link SignatureCheck}: what any HTTP server can
 * hand over without a servlet API. Immutable, except that a body given as a stream is read once, by
 * the check.
 *
 * <pre>{@code
 * InboundRequest request = InboundRequest.builder("POST", "/api/orders")
 *         .query(null)
 *         .header("Host", "api.example.com")
 *         .header("Content-Type", "application/x-www-form-urlencoded")
 *         .body(in, contentLength)
 *         .build();
 * }</pre>
 *
 * Pass every header the request came with: the check reads Content-Type, Content-Encoding, Host
 * and the headers that the request binds, which it names itself.
 */
public final class InboundRequest {
    /**
     * The headers that change how a body is read.
     *
     * @deprecated the check also reads Host and the headers a request binds: pass every header
     */
    @Deprecated
    public static final List<String> BOUND_HEADERS = List.of("Content-Type", "Content-Encoding");

    private final String method;
    private final String requestUri;
    private final String query;
    private final String authority;
    /** Each name in lower case, to its values in order. */
    private final Map<String, List<String>> headers;
    private final InputStream body;
    private final long declaredLength;

    private InboundRequest(Builder b) {
        this.method = b.method;
        this.requestUri = b.requestUri;
        this.query = b.query;
        this.authority = b.authority;
        final Map<String, List<String>> copy = new LinkedHashMap<>();
        b.headers.forEach((name, values) -> copy.put(name, Collections.unmodifiableList(new ArrayList<>(values))));
        this.headers = Collections.unmodifiableMap(copy);
        this.body = b.body;
        this.declaredLength = b.declaredLength;
    }

    /**
     * A request with {@code method} (as on the request line) for {@code requestUri}: the path as
     * sent, before any decoding or normalisation and without the query (a servlet's {@code
     * getRequestURI()}). It has no query, headers or body until they are given.
     *
     * @param method the method as on the request line
     * @param requestUri the raw path, without the query
     * @return a builder of the request
     * @throws NullPointerException when an argument is null
     */
    public static Builder builder(String method, String requestUri) {
        return new Builder(Objects.requireNonNull(method, "method"), Objects.requireNonNull(requestUri, "requestUri"));
    }

    /** Builds an {@link InboundRequest}; not thread-safe. */
    public static final class Builder {
        private final String method;
        private final String requestUri;
        private String query;
        private String authority;
        private final Map<String, List<String>> headers = new LinkedHashMap<>();
        private InputStream body = new ByteArrayInputStream(new byte[0]);
        private long declaredLength = -1;

        private Builder(String method, String requestUri) {
            this.method = method;
            this.requestUri = requestUri;
        }

        /**
         * The raw query as sent.
         *
         * @param rawQuery what follows the "?", or null when the request line has no "?"
         * @return this builder
         */
        public Builder query(String rawQuery) {
            this.query = rawQuery;
            return this;
        }

        /**
         * The authority of a request target in absolute form ({@code GET http://host:port/path}),
         * which then names the host in place of the Host header; leave it unset (null) for a
         * target that is a path, or when the server does not say.
         *
         * @param absoluteFormAuthority the target's authority ({@code host} or {@code host:port}),
         *     or null
         * @return this builder
         */
        public Builder authority(String absoluteFormAuthority) {
            this.authority = absoluteFormAuthority;
            return this;
        }

        /**
         * One value of a header, as received; call it once per value of a repeated header, and
         * never merge the values of a repeated header into one. Names compare without regard to
         * case.
         *
         * @param name the header's name, in any case
         * @param value one of its values, as received
         * @return this builder
         * @throws NullPointerException when an argument is null
         */
        public Builder header(String name, String value) {
            Objects.requireNonNull(value, "value");
            headers.computeIfAbsent(Objects.requireNonNull(name, "name").toLowerCase(Locale.ROOT),
                    k -> new ArrayList<>()).add(value);
            return this;
        }

        /**
         * The whole body, with its length as the declared one.
         *
         * @param bytes the body, which is not copied: do not change it afterwards
         * @return this builder
         */
        public Builder body(byte[] bytes) {
            this.body = new ByteArrayInputStream(Objects.requireNonNull(bytes, "bytes"));
            this.declaredLength = bytes.length;
            return this;
        }

        /**
         * The body as a stream that the check reads (up to its limit).
         *
         * @param in the body's stream
         * @param declaredLength the Content-Length the request declared, or -1 when it declared
         *     none (a chunked body)
         * @return this builder
         */
        public Builder body(InputStream in, long declaredLength) {
            this.body = Objects.requireNonNull(in, "in");
            this.declaredLength = declaredLength < 0 ? -1 : declaredLength;
            return this;
        }

        /**
         * The request.
         *
         * @return a new request of what this builder was given
         */
        public InboundRequest build() {
            return new InboundRequest(this);
        }
    }

    /**
     * The method.
     *
     * @return the method as on the request line
     */
    public String method() {
        return method;
    }

    /**
     * The path.
     *
     * @return the raw path as sent, without the query
     */
    public String requestUri() {
        return requestUri;
    }

    /**
     * The query.
     *
     * @return the raw query, or null when the request has none
     */
    public String query() {
        return query;
    }

    /**
     * The authority of an absolute-form request target.
     *
     * @return the authority as given to the builder; null when none was given
     */
    public String authority() {
        return authority;
    }

    /**
     * The values of the headers of one name.
     *
     * @param name the header's name, compared without regard to case
     * @return an unmodifiable list of its values, in order; empty when it has none
     * @throws NullPointerException when {@code name} is null
     */
    public List<String> headers(String name) {
        return headers.getOrDefault(Objects.requireNonNull(name, "name").toLowerCase(Locale.ROOT), List.of());
    }

    /**
     * The values of its Content-Type headers.
     *
     * @return an unmodifiable list, in order; usually of none or one
     */
    public List<String> contentTypes() {
        return headers("content-type");
    }

    /**
     * The values of its Content-Encoding headers.
     *
     * @return an unmodifiable list, in order
     */
    public List<String> contentEncodings() {
        return headers("content-encoding");
    }

    InputStream body() {
        return body;
    }

    /**
     * The declared Content-Length.
     *
     * @return the length in bytes, or -1 when none was declared
     */
    public long declaredLength() {
        return declaredLength;
    }
}
