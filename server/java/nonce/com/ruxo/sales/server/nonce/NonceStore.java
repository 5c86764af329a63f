package com.ruxo.sales.server.nonce;

import java.io.IOException;

/**
 * Remembers which request nonces have been used, so that a signed request is acted on at most
 * once.
 *
 * <p><b>What every store guarantees.</b>
 *
 * <ul>
 *   <li><b>At most once, forever.</b> {@link #firstUse} returns true at most once per nonce over
 *       the store's whole life (a store shared by several servers: across all of them), whatever
 *       the delay before a call, the store's own latency, the order in which calls arrive, or the
 *       servers' clocks.
 *   <li><b>Forgetting.</b> A store may forget a nonce only after the nonce's {@code
 *       expiresAtMillis} has passed by the clock it forgets by, and it refuses (false) every call
 *       whose {@code expiresAtMillis} has already passed by that clock. So it never records anew a
 *       nonce that it may already have forgotten, however late the call comes. An expired nonce is
 *       never taken over.
 *   <li><b>Failing closed.</b> A store that cannot answer in time throws {@link IOException}; it
 *       never answers true without a durable record of the nonce (for a database: a committed
 *       row).
 *   <li>It is safe for use from any number of threads at once.
 * </ul>
 *
 * <p>These hold for calls that give one nonce one expiry. The signature check calls {@link
 * #firstUse} last, for a request that passed every other check, with an expiry derived from the
 * request's signed time, its window and its clock skew: so every server that shares a store must
 * use the same window and clock skew. A false answer is refused as a replay (401), an IOException
 * with 503. docs/nonce-store.md gives the expiry and how to run each store.
 */
public interface NonceStore {
    /**
     * Records the first use of {@code nonce}, to be kept at least until {@code expiresAtMillis}
     * (milliseconds since the epoch, UTC).
     *
     * @param nonce the request's nonce
     * @param expiresAtMillis how long it must be kept at least
     * @return true when this call recorded the nonce, durably; false when the nonce was recorded
     *     before, or when {@code expiresAtMillis} has already passed by the store's clock
     * @throws IOException when the store cannot answer in time; the caller must act on nothing
     *     (the nonce may or may not be recorded: a later call may then answer false, which fails
     *     closed)
     */
    boolean firstUse(String nonce, long expiresAtMillis) throws IOException;

    /**
     * Prepares the store and checks that it can serve (for a database: creates its table, or
     * checks it and the privileges the store needs). The signature filter calls it from its init,
     * so that a store that cannot serve stops the deployment instead of answering 503 to every
     * request. The default does nothing.
     *
     * @throws IOException when the store definitely cannot serve; the message says what to do
     */
    default void prepare() throws IOException {}
}
