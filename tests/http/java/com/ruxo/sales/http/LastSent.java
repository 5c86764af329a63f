package com.ruxo.sales.http;

import com.ruxo.sales.httptest.WireRequest;
import java.io.IOException;
import okhttp3.Interceptor;
import okhttp3.Response;

/**
 * A network interceptor that keeps, for each calling thread, the last request it put on the wire
 * (after the signing interceptor), so that a test can send it again raw. A synchronous call runs
 * its interceptors on the calling thread, so {@link #take} after {@code execute()} gives that
 * call's request.
 */
final class LastSent implements Interceptor {
    private final ThreadLocal<WireRequest> last = new ThreadLocal<>();

    @Override
    public Response intercept(Chain chain) throws IOException {
        last.set(WireRequest.of(chain.request()));
        return chain.proceed(chain.request());
    }

    /** The calling thread's last request on the wire, or null when none since the last take. */
    WireRequest take() {
        final WireRequest request = last.get();
        last.remove();
        return request;
    }
}
