package com.ruxo.sales.server.nonce;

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
 * <p><b>At most once, whatever the timing.</b> Under one lock, each call reads the store's clock,
 * forgets the nonces whose expiry is before the highest reading so far (readings that go back are
 * ignored), and answers false for a nonce it holds and for an expiry at or before that reading.
 * So a nonce it has forgotten is never recorded again, however long the call took to arrive.
 *
 * <p><b>Capacity.</b> It holds at most {@code capacity} nonces that have not expired. A store that
 * is full of unexpired nonces does not forget any of them early (that would let their requests be
 * replayed): {@link #firstUse} throws IOException instead, and the filter answers 503 until nonces
 * expire. Anyone who holds the signing key can fill it so; it then fails closed. Size it for the
 * peak rate of accepted requests times the time a nonce is kept (docs/nonce-store.md gives the
 * figures for the defaults); a nonce of 32 hex digits takes about 175 bytes of heap.
 *
 * <p>Thread-safe; all methods take one lock. Nothing is kept when the server stops: a server that
 * restarts within the time a nonce is kept accepts the requests of before its stop once more.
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
    /** The highest clock reading so far: every nonce that expired before it is forgotten. */
    private long forgottenBefore = Long.MIN_VALUE;

    /** A store of {@link #DEFAULT_CAPACITY} nonces. */
    public InMemoryNonceStore() {
        this(DEFAULT_CAPACITY);
    }

    /**
     * A store of at most {@code capacity} unexpired nonces.
     *
     * @param capacity how many unexpired nonces it holds at most
     * @throws IllegalArgumentException if capacity is not positive
     */
    public InMemoryNonceStore(int capacity) {
        this(capacity, System::currentTimeMillis);
    }

    /**
     * A store of at most {@code capacity} unexpired nonces that forgets them by {@code clock}
     * (milliseconds since the epoch), the clock its caller decides expiry by.
     *
     * @param capacity how many unexpired nonces it holds at most
     * @param clock the time in milliseconds since the epoch
     * @throws IllegalArgumentException if capacity is not positive
     * @throws NullPointerException if clock is null
     */
    public InMemoryNonceStore(int capacity, LongSupplier clock) {
        if (capacity <= 0) {
            throw new IllegalArgumentException("the capacity must be positive, not " + capacity);
        }
        this.capacity = capacity;
        this.clock = java.util.Objects.requireNonNull(clock, "clock");
    }

    /**
     * {@inheritDoc}
     *
     * <p>A nonce is kept through {@code expiresAtMillis} itself and forgotten after it; a call whose
     * {@code expiresAtMillis} is at or before the store's clock answers false.
     *
     * @throws IOException when the store holds {@code capacity} unexpired nonces
     * @throws NullPointerException if nonce is null
     */
    @Override
    public synchronized boolean firstUse(String nonce, long expiresAtMillis) throws IOException {
        Objects.requireNonNull(nonce, "nonce");
        forgottenBefore = Math.max(forgottenBefore, clock.getAsLong());
        forgetExpired(forgottenBefore);
        if (expiresAtMillis <= forgottenBefore || expiries.containsKey(nonce)) return false;
        if (expiries.size() >= capacity) {
            throw new IOException(
                    "the in-memory nonce store is full: " + capacity + " nonces have not expired");
        }
        expiries.put(nonce, expiresAtMillis);
        byExpiry.add(new Entry(expiresAtMillis, nonce));
        return true;
    }

    /**
     * The number of nonces held.
     *
     * @return how many it holds, expired ones not yet forgotten included
     */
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
