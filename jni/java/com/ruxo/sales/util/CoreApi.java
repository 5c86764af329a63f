package com.ruxo.sales.util;

/**
 * Signs request parameter strings with the native library libruxo_core.so.
 *
 * <p>Copy this class unchanged into the application: the native method is bound by its
 * package, class and method name.
 */
public final class CoreApi {
    static {
        System.loadLibrary("ruxo_core");
    }

    private CoreApi() {}

    /**
     * Signs a parameter string of {@code key=value} pairs joined by {@code &}.
     *
     * <p>The signature is the lower-case hex MD5 of the pairs ordered by key and joined again,
     * followed by the signing key built into the library. It covers the bytes the VM gives for
     * {@code params} in its modified UTF-8 form: U+0000 is signed as C0 80, and a
     * supplementary character as two 3-byte surrogates on desktop JVMs but as its 4-byte
     * standard form on Android. Values that are URL-encoded (pure ASCII) sign the same
     * everywhere.
     *
     * <p>Thread-safe; the library keeps no state between calls.
     *
     * @param context not read; any object, or null
     * @param params the parameter string
     * @return {@code params} unchanged, followed by {@code "&SIGN="} and 32 lower-case hex digits
     * @throws NullPointerException if {@code params} is null
     * @throws OutOfMemoryError if the VM or the library cannot obtain memory
     */
    public static native String get(Object context, String params);
}
