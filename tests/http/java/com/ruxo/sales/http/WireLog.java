package com.ruxo.sales.http;

import java.io.IOException;
import java.util.ArrayList;
import java.util.List;
import okhttp3.Interceptor;
import okhttp3.Request;
import okhttp3.Response;
import okio.Buffer;

/**
 * A network interceptor that records each attempt as OkHttp sends it: the request target, the
 * body's bytes and the status that came back.
 */
final class WireLog implements Interceptor {
    /** One attempt on the wire. */
    static final class Attempt {
        final String target;
        final byte[] body;
        final int status;

        Attempt(String target, byte[] body, int status) {
            this.target = target;
            this.body = body;
            this.status = status;
        }
    }

    private final List<Attempt> attempts = new ArrayList<>();

    @Override
    public Response intercept(Chain chain) throws IOException {
        final Request request = chain.request();
        final String query = request.url().encodedQuery();
        final Buffer body = new Buffer();
        if (request.body() != null) request.body().writeTo(body);
        final Response response = chain.proceed(request);
        synchronized (this) {
            attempts.add(new Attempt(request.url().encodedPath() + (query == null ? "" : "?" + query),
                    body.readByteArray(), response.code()));
        }
        return response;
    }

    synchronized List<Attempt> attempts() {
        return new ArrayList<>(attempts);
    }
}
