package com.ruxo.sales.server.servlet;

import java.io.IOException;
import java.util.Comparator;
import java.util.HashMap;
import java.util.Map;
import java.util.Objects;
import java.util.PriorityQueue;
import java.util.function.LongSupplier;

/**
 * A {@link NonceStore} in this server's memory, for a single server: a server of a fleet must share
 * its store with the others (see {@code JdbcNonceStore}), or a request replayed to another server
 * is acted on twice.
 *
 * <p>It holds at most {@code capacity} nonces that have not expired. Expired nonces are forgotten
 * as new ones arrive. A store that is full of unexpired nonces does not forget any of them early
 * (that would let their requests be replayed): {@link #firstUse} throws IOException instead, and
 * the filter answers 503 until nonces expire. A nonce of 32 hex digits takes about 175 bytes of
 * heap (64-bit OpenJDK 17), so the default capacity of 250,000 takes at most about 45 MB; it
 * serves about 800 requests a second with the default window of 5 minutes.
 *
 * <p>Thread-safe; all methods take one lock. Nothing is kept when the server stops.
 */
public final class InMemoryNonceStore implements NonceStore {
    /** The capacity of a store made with the no-arg constructor. */
    public static final int DEFAULT_CAPACITY = 250_000;

    private static final class Entry {
        final long expiresAtMillis;
        final String nonce;

        Entry(long expiresAtMillis, String nonce) {
            this.expiresAtMillis = expiresAtMillis;
            this.nonce = nonce;
        }
    }

    private final int capacity;
    private final LongSupplier clock;
    private final Map<String, Long> expiries = new HashMap<>();
    private final PriorityQueue<Entry> byExpiry =
            new PriorityQueue<>(Comparator.comparingLong((Entry e) -> e.expiresAtMillis));

    /** A store of {@link #DEFAULT_CAPACITY} nonces. */
    public InMemoryNonceStore() {
        this(DEFAULT_CAPACITY);
    }

    /**
     * A store of at most {@code capacity} unexpired nonces.
     *
     * @throws IllegalArgumentException if capacity is not positive
     */
    public InMemoryNonceStore(int capacity) {
        this(capacity, System::currentTimeMillis);
    }

    InMemoryNonceStore(int capacity, LongSupplier clock) {
        if (capacity <= 0) {
            throw new IllegalArgumentException("the capacity must be positive, not " + capacity);
        }
        this.capacity = capacity;
        this.clock = clock;
    }

    /**
     * {@inheritDoc}
     *
     * <p>A nonce is remembered through {@code expiresAtMillis} itself and forgotten after it.
     *
     * @throws IOException when the store holds {@code capacity} unexpired nonces
     * @throws NullPointerException if nonce is null
     */
    @Override
    public synchronized boolean firstUse(String nonce, long expiresAtMillis) throws IOException {
        Objects.requireNonNull(nonce, "nonce");
        forgetExpired(clock.getAsLong());
        if (expiries.containsKey(nonce)) return false;
        if (expiries.size() >= capacity) {
            throw new IOException(
                    "the in-memory nonce store is full: " + capacity + " nonces have not expired");
        }
        expiries.put(nonce, expiresAtMillis);
        byExpiry.add(new Entry(expiresAtMillis, nonce));
        return true;
    }

    /** The number of nonces held, expired ones not yet forgotten included. */
    public synchronized int size() {
        return expiries.size();
    }

    private void forgetExpired(long nowMillis) {
        for (Entry e = byExpiry.peek(); e != null && e.expiresAtMillis < nowMillis; e = byExpiry.peek()) {
            byExpiry.poll();
            expiries.remove(e.nonce);
        }
    }
}
