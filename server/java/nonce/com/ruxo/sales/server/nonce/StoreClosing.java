package com.ruxo.sales.server.nonce;

import java.io.IOException;
import java.util.List;

/** Closes the stores that a store over others holds. */
final class StoreClosing {
    private StoreClosing() {}

    /**
     * Closes each of {@code stores} that is {@link AutoCloseable}, each even when one before it
     * fails.
     *
     * @param what names the i-th store in a failure's message
     * @throws IOException the first failure, with the others' as suppressed exceptions
     */
    static void closeAll(List<? extends NonceStore> stores, java.util.function.IntFunction<String> what)
            throws IOException {
        IOException failure = null;
        for (int i = 0; i < stores.size(); ++i) {
            if (!(stores.get(i) instanceof AutoCloseable)) continue;
            try {
                ((AutoCloseable) stores.get(i)).close();
            } catch (Exception e) {
                final IOException named = new IOException(what.apply(i) + ": closing failed: " + e, e);
                if (failure == null) failure = named; else failure.addSuppressed(named);
            }
        }
        if (failure != null) throw failure;
    }
}
