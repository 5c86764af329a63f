package com.ruxo.sales.server.nonce;

import java.io.IOException;
import java.util.Objects;

/**
 * A {@link NonceStore} that moves a fleet from one store to another (say from a {@link
 * JdbcNonceStore} table of the layout of rows to one of {@link JdbcNonceStore.Layout#PARTITIONS})
 * without accepting a request twice: a nonce is a first use only when it is one in the old store
 * and then in the new one. The old store is asked first, so while any server still uses it
 * alone, it decides, and every nonce accepted through this store is in the new one too.
 *
 * <ol>
 *   <li>give every server this store over the old and the new one (servers that still run the old
 *       one alone are safe beside it: the old store decides);
 *   <li>once every server has run it for longer than the longest retention (window plus clock
 *       skew: 6 minutes with the defaults), every nonce that only the old store holds has expired
 *       for every server;
 *   <li>give every server the new store alone (servers that still run this store are safe beside
 *       them: the new store holds every nonce that either accepted since step 1).
 * </ol>
 *
 * <p>A call that the old store answers false is refused without asking the new one; a call that
 * the old one records and the new one refuses (accepted by a server of step 3 already) is refused.
 * An IOException of either is the call's. Thread-safe; {@link #prepare} prepares both and
 * {@link #close} closes both that are {@link AutoCloseable}.
 */
public final class MigratingNonceStore implements NonceStore, AutoCloseable {
    private final NonceStore from;
    private final NonceStore to;

    /**
     * A store that records each first use in {@code from}, then in {@code to}.
     *
     * @param from the store the fleet moves from, asked first
     * @param to the store the fleet moves to
     * @throws NullPointerException when a store is null
     * @throws IllegalArgumentException when both are the same store
     */
    public MigratingNonceStore(NonceStore from, NonceStore to) {
        this.from = Objects.requireNonNull(from, "from");
        this.to = Objects.requireNonNull(to, "to");
        if (from == to) throw new IllegalArgumentException("the old and the new store must differ");
    }

    @Override
    public boolean firstUse(String nonce, long expiresAtMillis) throws IOException {
        return from.firstUse(nonce, expiresAtMillis) && to.firstUse(nonce, expiresAtMillis);
    }

    @Override
    public boolean firstUse(String nonce, long signedAtMillis, long expiresAtMillis) throws IOException {
        return from.firstUse(nonce, signedAtMillis, expiresAtMillis) && to.firstUse(nonce, signedAtMillis, expiresAtMillis);
    }

    /** Prepares the old store, then the new one. */
    @Override
    public void prepare() throws IOException {
        from.prepare();
        to.prepare();
    }

    /** Closes both stores that are {@link AutoCloseable}, the new one even when the old one's close fails. */
    @Override
    public void close() throws IOException {
        StoreClosing.closeAll(java.util.List.of(from, to), i -> (i == 0 ? "the old store " : "the new store ") + (i == 0 ? from : to));
    }

    @Override
    public String toString() {
        return "MigratingNonceStore[from=" + from + ", to=" + to + "]";
    }
}
