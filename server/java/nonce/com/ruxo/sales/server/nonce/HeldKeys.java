package com.ruxo.sales.server.nonce;

import java.nio.ByteBuffer;
import java.util.concurrent.ConcurrentHashMap;

/**
 * Keys that another transaction held (an insert not committed) all through a batch's lock wait,
 * each until a moment: a batch that holds one of them goes straight to the retries with the short
 * lock timeout, so that the calls batched with a held key wait out the lock timeout once, not
 * once for each batch the key's copies land in. At most {@value #MAX_KEYS} keys are remembered
 * (more are forgotten all at once: it then costs only a wait). Thread-safe.
 */
final class HeldKeys {
    static final int MAX_KEYS = 1024;

    private final ConcurrentHashMap<ByteBuffer, Long> untilNanos = new ConcurrentHashMap<>();

    /** Remembers {@code key} as held until {@code untilNanos} ({@link System#nanoTime}). */
    void add(byte[] key, long until) {
        if (untilNanos.size() >= MAX_KEYS) untilNanos.clear();
        untilNanos.put(ByteBuffer.wrap(key.clone()), until);
    }

    /** True when one of {@code keys} is remembered as held at {@code nowNanos}; forgets those past. */
    boolean holdsAny(byte[][] keys, long nowNanos) {
        if (untilNanos.isEmpty()) return false;
        boolean holds = false;
        for (byte[] key : keys) {
            final ByteBuffer k = ByteBuffer.wrap(key);
            final Long until = untilNanos.get(k);
            if (until == null) continue;
            if (until - nowNanos > 0) {
                holds = true;
            } else {
                untilNanos.remove(k, until);
            }
        }
        return holds;
    }
}
