package com.ruxo.sales.server.nonce;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import java.io.IOException;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CyclicBarrier;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.atomic.AtomicLong;
import java.util.concurrent.atomic.AtomicLongArray;
import org.junit.jupiter.api.Test;

/** The in-memory nonce store on a clock the test moves. */
class InMemoryNonceStoreTest {
    final AtomicLong now = new AtomicLong(1_000_000);

    InMemoryNonceStore store(int capacity) {
        return new InMemoryNonceStore(capacity, now::get);
    }

    @Test
    void aNonceIsFirstUsedOnce() throws IOException {
        final InMemoryNonceStore store = store(10);
        assertTrue(store.firstUse("a", now.get() + 100));
        assertFalse(store.firstUse("a", now.get() + 100));
        assertTrue(store.firstUse("b", now.get() + 100));
    }

    @Test
    void aNonceIsRememberedThroughItsExpiryAndNeverRecordedAgainOnceForgotten() throws IOException {
        final InMemoryNonceStore store = store(10);
        final long expiry = now.get() + 100;
        assertTrue(store.firstUse("a", expiry));
        // A late copy of the request carries the same expiry: refused while the store holds the
        // nonce, and after it has forgotten it.
        for (long late : new long[] {-1, 0, 1, 5_000}) {
            now.set(expiry + late);
            assertFalse(store.firstUse("a", expiry), "at " + late + " ms after the expiry");
        }
        assertEquals(0, store.size(), "forgotten once its expiry passed");
    }

    @Test
    void anExpiryAtOrBeforeTheHighestClockReadingIsRefused() throws IOException {
        final InMemoryNonceStore store = store(10);
        final long start = now.get();
        assertFalse(store.firstUse("past", start - 1));
        assertFalse(store.firstUse("now", start));
        assertTrue(store.firstUse("next", start + 1));
        // A clock that goes back does not bring back what the store forgot by a later reading.
        now.set(start - 60_000);
        assertFalse(store.firstUse("behind", start), "an expiry the store has already passed");
        assertTrue(store.firstUse("ahead", start + 1));
    }

    @Test
    void aFullStoreRefusesNewNoncesAndForgetsNoneEarly() throws IOException {
        final InMemoryNonceStore store = store(3);
        store.firstUse("a", now.get() + 10);
        store.firstUse("b", now.get() + 20);
        store.firstUse("c", now.get() + 30);
        final IOException full = assertThrows(IOException.class, () -> store.firstUse("d", now.get() + 30));
        assertTrue(full.getMessage().contains("full"));
        for (String nonce : new String[] {"a", "b", "c"}) assertFalse(store.firstUse(nonce, now.get() + 30));
        now.addAndGet(11);
        assertTrue(store.firstUse("d", now.get() + 30), "room once the first has expired");
        assertFalse(store.firstUse("b", now.get() + 30));
    }

    @Test
    void badArguments() {
        assertThrows(IllegalArgumentException.class, () -> new InMemoryNonceStore(0));
        assertThrows(IllegalArgumentException.class, () -> new InMemoryNonceStore(-1));
        assertThrows(NullPointerException.class, () -> store(1).firstUse(null, 0));
    }

    @Test
    void racingThreadsGetOneFirstUsePerNonce() throws Exception {
        final int threads = 16, nonces = 5_000;
        final InMemoryNonceStore store = new InMemoryNonceStore(nonces);
        final AtomicLongArray firsts = new AtomicLongArray(nonces);
        final CyclicBarrier start = new CyclicBarrier(threads);
        final ExecutorService pool = Executors.newFixedThreadPool(threads);
        try {
            final List<Future<?>> done = new ArrayList<>();
            for (int t = 0; t < threads; ++t) {
                final int offset = t * 313;
                done.add(pool.submit(() -> {
                    start.await();
                    for (int i = 0; i < nonces; ++i) {
                        final int n = (i + offset) % nonces;
                        if (store.firstUse("nonce-" + n, Long.MAX_VALUE)) firsts.incrementAndGet(n);
                    }
                    return null;
                }));
            }
            for (Future<?> f : done) f.get();
        } finally {
            pool.shutdownNow();
        }
        for (int n = 0; n < nonces; ++n) assertEquals(1, firsts.get(n), "nonce " + n);
    }
}
