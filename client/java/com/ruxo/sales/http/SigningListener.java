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
     * The library could not sign: {@code cause} is the {@link LinkageError} of a libruxo_core.so
     * that cannot be loaded or linked (the call then fails with an IOException whose cause it is),
     * or the IOException with which the call fails when the library's answer is malformed.
     *
     * @param cause why
     */
    default void signingFailed(Throwable cause) {}
}
