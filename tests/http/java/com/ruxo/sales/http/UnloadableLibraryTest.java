package com.ruxo.sales.http;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertThrows;

import java.io.IOException;
import java.util.List;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.concurrent.TimeUnit;
import okhttp3.Call;
import okhttp3.Callback;
import okhttp3.OkHttpClient;
import okhttp3.Request;
import okhttp3.Response;
import org.junit.jupiter.api.MethodOrderer;
import org.junit.jupiter.api.Order;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.TestMethodOrder;

/**
 * The interceptor in a JVM whose java.library.path holds no libruxo_core.so: every call, by
 * {@code execute} or {@code enqueue}, fails with an IOException whose cause is the LinkageError
 * (UnsatisfiedLinkError first, NoClassDefFoundError after), the callback runs, the listener is
 * told, and nothing reaches the server.
 */
@TestMethodOrder(MethodOrderer.OrderAnnotation.class)
class UnloadableLibraryTest extends WithSignedServer {
    /** Counts the failures it is told of, and throws, which must change nothing. */
    static final class Told implements SigningListener {
        final List<Throwable> failures = new CopyOnWriteArrayList<>();

        @Override
        public void signingFailed(Throwable cause) {
            failures.add(cause);
            throw new IllegalStateException("a listener's own fault");
        }
    }

    final Told told = new Told();
    final OkHttpClient client = new OkHttpClient.Builder()
            .addInterceptor(new SigningInterceptor().withListener(told)).build();

    Request request() {
        return new Request.Builder().url(server.url("/api/orders?a=1")).build();
    }

    @Test
    @Order(1)
    void executeFailsWithTheLinkageErrorAsCauseFirstAndThen() {
        final IOException first = assertThrows(IOException.class, () -> client.newCall(request()).execute().close());
        assertInstanceOf(UnsatisfiedLinkError.class, first.getCause(), first::toString);
        final IOException later = assertThrows(IOException.class, () -> client.newCall(request()).execute().close());
        assertInstanceOf(LinkageError.class, later.getCause(), later::toString);
        assertEquals(List.of(first.getCause(), later.getCause()), told.failures);
        assertEquals(0, server.hits());
    }

    @Test
    @Order(2)
    void enqueueRunsTheCallbackWithTheFailure() throws Exception {
        final CompletableFuture<IOException> failed = new CompletableFuture<>();
        client.newCall(request()).enqueue(new Callback() {
            @Override
            public void onFailure(Call call, IOException e) {
                failed.complete(e);
            }

            @Override
            public void onResponse(Call call, Response response) {
                response.close();
                failed.completeExceptionally(new AssertionError("a response: " + response));
            }
        });
        final IOException e = failed.get(20, TimeUnit.SECONDS);
        assertNotNull(e.getCause());
        assertInstanceOf(LinkageError.class, e.getCause(), e::toString);
        assertEquals(List.of(e.getCause()), told.failures);
        assertEquals(0, server.hits());
    }
}
