package com.ruxo.sales.httptest;

import com.ruxo.sales.server.nonce.InMemoryNonceStore;
import com.ruxo.sales.server.nonce.NonceStore;
import java.io.IOException;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * A real {@link InMemoryNonceStore} that counts how often the filter consulted it, and that can be
 * made to fail as a store that cannot be reached does (IOException).
 */
public final class RecordingNonceStore implements NonceStore {
    private final NonceStore store = new InMemoryNonceStore();
    private final AtomicInteger calls = new AtomicInteger();
    private final AtomicBoolean failing = new AtomicBoolean();

    @Override
    public boolean firstUse(String nonce, long expiresAtMillis) throws IOException {
        calls.incrementAndGet();
        if (failing.get()) throw new IOException("the store cannot be reached");
        return store.firstUse(nonce, expiresAtMillis);
    }

    /** How many times firstUse was called. */
    public int calls() {
        return calls.get();
    }

    /** From now on, firstUse throws IOException (true) or answers again (false). */
    public void setFailing(boolean fail) {
        failing.set(fail);
    }
}
