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
 * <p>These hold for calls that give one nonce one expiry. The signature check derives the expiry
 * from the request's signed time and its own settings, and gives the store both ({@link
 * #firstUse(String, long, long)}): a store shared by servers whose windows differ keeps each nonce
 * until the longest <em>retention</em> (expiry minus signed time: the window plus the clock skew)
 * that any of them uses has passed since its signed time, so that a copy of a request is not
 * accepted by the server with the longest window after a shorter one's store forgot it.
 *
 * <p><b>How the signature check calls it.</b> Only for a request that has passed every other
 * check, so a refused request never uses up the nonce of the honest one, with {@code
 * signedAtMillis = ruxo_time * 1000} and {@code expiresAtMillis = (ruxo_time + window + clockSkew)
 * * 1000}. The clock skew is the most that the
 * clocks of a fleet's servers (and of its database) may differ: a nonce is thus kept past the last
 * instant at which any server whose clock is within the skew could still pass the request's time
 * check. A false answer is refused with 401 as a replay; an IOException with 503.
 * docs/nonce-store.md gives the expiry and how to run each store.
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

    /**
     * Records the first use of {@code nonce} signed at {@code signedAtMillis}, to be kept at
     * least until {@code expiresAtMillis}: as {@link #firstUse(String, long)}, telling the store
     * the caller's retention ({@code expiresAtMillis - signedAtMillis}, the window plus the clock
     * skew), so that a store shared with servers whose windows differ keeps the nonce until the
     * longest of their retentions has passed. The signature check calls this one. The default
     * ignores the signed time: a store that serves one caller forgets each nonce at the expiry it
     * was given.
     *
     * @param nonce the request's nonce
     * @param signedAtMillis the request's signed time (milliseconds since the epoch, UTC)
     * @param expiresAtMillis how long it must be kept at least
     * @return as {@link #firstUse(String, long)}
     * @throws IllegalArgumentException when the retention is not more than zero, or more than
     *     the store keeps (for the stores of this package: two days)
     * @throws IOException as {@link #firstUse(String, long)}
     */
    default boolean firstUse(String nonce, long signedAtMillis, long expiresAtMillis) throws IOException {
        return firstUse(nonce, expiresAtMillis);
    }
}
