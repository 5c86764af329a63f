package com.ruxo.sales.http;

/**
 * Told what a {@link SigningInterceptor} does beyond signing, for an app's metrics or logs. It is
 * never given a key byte, a signature or a request's parameters.
 *
 * <p>Its methods run on the thread of the call concerned (for {@code enqueue}, one of OkHttp's
 * dispatcher threads), so they must be quick and thread-safe. A method that throws changes nothing:
 * the interceptor goes on as if it had returned.
 */
public interface SigningListener {
    /**
     * The interceptor adopted a new clock offset from an authenticated time refusal: from now on
     * it stamps requests with the phone's clock plus {@code offsetMillis}.
     *
     * @param offsetMillis what is added to the phone's clock, in milliseconds
     */
    default void clockOffsetAdopted(long offsetMillis) {}

    /**
     * A server refused a request because the key this build signs with is retired there: its 401
     * carried {@code Ruxo-Refusal: key}. The app may tell its user to update. The header is not
     * authenticated (anyone on the path can add it), so take it as a hint, never as a reason to
     * stop working or to delete anything.
     */
    default void keyRetired() {}

    /**
     * The library could not sign: {@code cause} is the {@link LinkageError} of a libruxo_core.so
     * that cannot be loaded or linked (the call then fails with an IOException whose cause it is),
     * or the IOException with which the call fails when the library's answer is malformed.
     *
     * @param cause why
     */
    default void signingFailed(Throwable cause) {}
}
