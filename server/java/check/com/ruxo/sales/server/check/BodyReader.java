package com.ruxo.sales.server.check;

import java.io.IOException;
import java.io.InputStream;
import java.util.Arrays;

/** Reads a request's whole body into memory, up to a limit, before anything parses it. */
final class BodyReader {
    /** The body is longer than the limit; no more of it was read. */
    static final class TooLarge extends Exception {
        private static final long serialVersionUID = 1L;

        TooLarge() {
            super(null, null, false, false);
        }
    }

    private BodyReader() {}

    /**
     * The body's bytes, exactly as the container hands them over (after any transfer coding).
     *
     * @param declared the Content-Length, or -1 when none was declared
     * @throws TooLarge when a declared Content-Length exceeds {@code limit} (nothing is read) or
     *     the body turns out longer (at most {@code limit} + 1 bytes are read)
     * @throws IOException when the body cannot be read, e.g. the client stopped before its end
     */
    static byte[] read(InputStream in, long declared, int limit) throws IOException, TooLarge {
        if (declared > limit) throw new TooLarge();
        byte[] buffer = new byte[(int) Math.max(Math.min(declared, limit), 0) + 1];
        int length = 0;
        for (;;) {
            if (length == buffer.length) {
                if (length > limit) throw new TooLarge();
                buffer = Arrays.copyOf(buffer, (int) Math.min(2L * length + 8192, limit + 1L));
            }
            final int n = in.read(buffer, length, buffer.length - length);
            if (n < 0) break;
            length += n;
        }
        if (length > limit) throw new TooLarge();
        return length == buffer.length ? buffer : Arrays.copyOf(buffer, length);
    }
}
