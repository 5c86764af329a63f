package com.ruxo.sales.http;

import java.io.IOException;
import java.util.concurrent.atomic.AtomicReference;
import okhttp3.OkHttpClient;
import okhttp3.Protocol;
import okhttp3.Request;
import okhttp3.Response;
import okhttp3.ResponseBody;

/**
 * Requests as a {@link SigningInterceptor} would put them on the wire, captured behind it instead
 * of being sent, so that tests can send them, tampered copies first, whenever they like.
 */
final class SignedCapture {
    private SignedCapture() {}

    /** The request signed now. */
    static Request sign(Request request) throws IOException {
        return sign(request, 0);
    }

    /** The request signed by a phone whose clock is {@code clockOffsetMillis} ahead. */
    static Request sign(Request request, long clockOffsetMillis) throws IOException {
        return sign(request, new SigningInterceptor(() -> System.currentTimeMillis() + clockOffsetMillis));
    }

    /** The request signed now by {@code interceptor} (one that binds headers, say). */
    static Request sign(Request request, SigningInterceptor interceptor) throws IOException {
        final AtomicReference<Request> captured = new AtomicReference<>();
        final OkHttpClient client =
                new OkHttpClient.Builder()
                        .addInterceptor(interceptor)
                        .addInterceptor(chain -> {
                            captured.set(chain.request());
                            return new Response.Builder()
                                    .request(chain.request())
                                    .protocol(Protocol.HTTP_1_1)
                                    .code(204)
                                    .message("captured")
                                    .body(ResponseBody.create(null, new byte[0]))
                                    .build();
                        })
                        .build();
        client.newCall(request).execute().close();
        return captured.get();
    }
}
