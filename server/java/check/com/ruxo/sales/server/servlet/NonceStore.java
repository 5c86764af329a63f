package com.ruxo.sales.server.servlet;

import java.io.IOException;

/**
 * Remembers which request nonces have been used, so that a signed request is acted on at most
 * once.
 *
 * <p>The signature filter calls {@link #firstUse} only for a request that has passed every other
 * check, so a refused request never uses up the nonce of the honest one. Implementations must be
 * safe for use from many threads at once, and a store shared by several servers must make the
 * first use atomic across all of them.
 */
public interface NonceStore {
    /**
     * Records the first use of {@code nonce}, to be remembered at least until {@code
     * expiresAtMillis} (milliseconds since the epoch, UTC).
     *
     * @return true when this call recorded the nonce; false when it was already recorded and has
     *     not expired
     * @throws IOException when the store cannot answer in time. It must never return true
     *     without having recorded the nonce; the filter answers such a failure with 503 and acts
     *     on nothing.
     */
    boolean firstUse(String nonce, long expiresAtMillis) throws IOException;

    /**
     * Prepares the store and checks that it can serve (for a database: that its table exists, or
     * can be made, and that the privileges it needs are granted). A filter calls it from its
     * init, so that a store that cannot serve stops the deployment instead of answering 503 to
     * every request. The default does nothing.
     *
     * @throws IOException when the store cannot serve; the message says what to do
     */
    default void prepare() throws IOException {}
}
