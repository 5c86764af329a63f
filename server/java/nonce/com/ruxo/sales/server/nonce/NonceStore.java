package com.ruxo.sales.server.nonce;

import java.io.IOException;
import java.time.Duration;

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
 * from the request's signed time and its own settings, and declares its <em>retention</em> (window
 * plus clock skew: {@code expiresAtMillis} minus the signed time) with {@link #retainFor} before
 * its first call: a store shared by servers whose windows differ keeps each nonce until the
 * longest retention declared has passed, so that a copy accepted nowhere else is not accepted by
 * the server with the longest window either.
 *
 * <p><b>How the signature check calls it.</b> Only for a request that has passed every other
 * check, so a refused request never uses up the nonce of the honest one, with {@code
 * expiresAtMillis = (ruxo_time + window + clockSkew) * 1000}. The clock skew is the most that the
 * clocks of a fleet's servers (and of its database) may differ: a nonce is thus kept past the last
 * instant at which any server whose clock is within the skew could still pass the request's time
 * check. A false answer is refused with 401 as a replay; an IOException with 503.
 */
public interface NonceStore {
    /**
     * Records the first use of {@code nonce}, to be kept at least until {@code expiresAtMillis}
     * (milliseconds since the epoch, UTC).
     *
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
     * Declares that this store's caller passes {@code expiresAtMillis} as a request's signed time
     * plus {@code retention}: a store shared by several servers (or several checks) keeps every
     * nonce until the longest retention that any of them declared has passed since its signed
     * time. The signature check calls it when it is built, before any {@link #firstUse}; a caller
     * that derives its expiries otherwise should call it too, before its first call. It does no
     * I/O (a database store writes the declaration before its next batch). The default does
     * nothing: a store that serves one caller forgets each nonce at the expiry it was given.
     *
     * @throws IllegalArgumentException when {@code retention} is not positive, or more than the
     *     store can keep
     */
    default void retainFor(Duration retention) {}
}
