package com.ruxo.sales.server.check;

import java.lang.ref.ReferenceQueue;
import java.lang.ref.WeakReference;
import java.util.Set;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.atomic.AtomicLong;

/**
 * One budget for the bytes that all requests buffer at once: each request takes a {@link Lease}
 * and grows its body's buffer only by what the lease can take; the lease is given back when the
 * request ends. Thread-safe.
 *
 * <p>An acceptance's lease is {@linkplain Lease#heldBy held by} its verdict until the verdict is
 * closed. A verdict that is dropped unclosed gives its bytes back once the garbage collector has
 * cleared it: the next lease made, or one that cannot take what it asks for, collects those.
 */
final class BufferBudget {
    private final long max;
    private final AtomicLong used = new AtomicLong();
    private final ReferenceQueue<Object> dropped = new ReferenceQueue<>();
    /** The holders' references, kept reachable until their lease is given back. */
    private final Set<Holder> holders = ConcurrentHashMap.newKeySet();

    /** A budget of {@code max} bytes, at least 1. */
    BufferBudget(long max) {
        if (max < 1) throw new IllegalArgumentException("the buffer budget must be at least 1 byte, not " + max);
        this.max = max;
    }

    long max() {
        return max;
    }

    /** The bytes held by every lease now. */
    long used() {
        return used.get();
    }

    /** A lease of nothing yet, for one request. */
    Lease lease() {
        giveBackDropped();
        return new Lease();
    }

    /**
     * What one request holds of the budget. Taken and given on the request's thread; {@link
     * #close} may come from any thread, and gives back whatever is held, once.
     */
    final class Lease implements AutoCloseable {
        private final AtomicLong held = new AtomicLong();
        private volatile Holder holder;

        /** Takes {@code bytes} more; false, taking nothing, when the budget has not that much left. */
        boolean take(long bytes) {
            if (bytes <= 0) return true;
            if (!reserve(bytes)) {
                giveBackDropped();
                if (!reserve(bytes)) return false;
            }
            held.addAndGet(bytes);
            return true;
        }

        /** Gives back {@code bytes} of what it holds. */
        void give(long bytes) {
            if (bytes <= 0) return;
            held.addAndGet(-bytes);
            used.addAndGet(-bytes);
        }

        /** Bytes held now. */
        long held() {
            return held.get();
        }

        /**
         * Ties the lease to {@code owner}: if {@code owner} becomes unreachable before the lease
         * is closed, its bytes go back to the budget soon after the garbage collector clears it.
         */
        void heldBy(Object owner) {
            if (held.get() == 0) return;
            final Holder h = new Holder(owner, this, dropped);
            holder = h;
            holders.add(h);
        }

        /** Gives back everything it holds; later calls do nothing. */
        @Override
        public void close() {
            final Holder h = holder;
            if (h != null) {
                holders.remove(h);
                h.clear();
            }
            used.addAndGet(-held.getAndSet(0));
        }
    }

    private boolean reserve(long bytes) {
        for (;;) {
            final long now = used.get();
            if (bytes > max - now) return false;
            if (used.compareAndSet(now, now + bytes)) return true;
        }
    }

    private void giveBackDropped() {
        for (Object r = dropped.poll(); r != null; r = dropped.poll()) {
            final Holder h = (Holder) r;
            if (holders.remove(h)) h.lease.close();
        }
    }

    /** A weak reference to a lease's owner, queued once the owner is collected. */
    private static final class Holder extends WeakReference<Object> {
        final Lease lease;

        Holder(Object owner, Lease lease, ReferenceQueue<Object> queue) {
            super(owner, queue);
            this.lease = lease;
        }
    }
}
