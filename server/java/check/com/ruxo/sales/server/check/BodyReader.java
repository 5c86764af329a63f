package com.ruxo.sales.server.check;

import java.io.IOException;
import java.io.InputStream;
import java.util.Arrays;

/**
 * Reads a request's whole body into memory, up to a limit, before anything parses it. The buffer
 * grows as bytes arrive, never from the declared length alone: none before the first byte, then
 * {@value #FIRST_BUFFER} bytes (less when less is declared), doubling up to the limit (and the
 * declared length), each growth taken from the request's lease of the buffer budget first.
 */
final class BodyReader {
    /** The first buffer's size, in bytes: about what a container hands over per read. */
    static final int FIRST_BUFFER = 8192;

    private static final byte[] EMPTY = new byte[0];

    /** The body is longer than the limit; no more of it was read. */
    static final class TooLarge extends Exception {
        private static final long serialVersionUID = 1L;

        TooLarge() {
            super(null, null, false, false);
        }
    }

    /** The buffer budget has not the bytes the body needs next; no more of it was read. */
    static final class BuffersFull extends Exception {
        private static final long serialVersionUID = 1L;

        BuffersFull() {
            super(null, null, false, false);
        }
    }

    private BodyReader() {}

    /**
     * The body's bytes, exactly as the container hands them over (after any transfer coding).
     * On return, {@code lease} holds the returned array's length; when it throws, the lease holds
     * what it held before, or less.
     *
     * @param declared the Content-Length, or -1 when none was declared
     * @throws TooLarge when a declared Content-Length exceeds {@code limit} (nothing is read) or
     *     the body turns out longer (at most {@code limit} + 1 bytes are read)
     * @throws BuffersFull when the budget cannot grow the buffer
     * @throws IOException when the body cannot be read, e.g. the client stopped before its end
     */
    static byte[] read(InputStream in, long declared, int limit, BufferBudget.Lease lease)
            throws IOException, TooLarge, BuffersFull {
        if (declared > limit) throw new TooLarge();
        // The most worth buffering: the declared length when there is one, else the limit.
        final int most = declared >= 0 ? (int) declared : limit;
        byte[] buffer = EMPTY;
        int length = 0;
        try {
            for (;;) {
                if (length == buffer.length) {
                    // Full (or none yet): one byte, read alone, says whether the body goes on.
                    final int next = in.read();
                    if (next < 0) break;
                    if (length == limit) throw new TooLarge();
                    final long doubled = Math.max(2L * length, FIRST_BUFFER);
                    final int size = (int) Math.min(doubled, length < most ? most : limit);
                    buffer = grown(buffer, length, Math.max(size, length + 1), lease);
                    buffer[length++] = (byte) next;
                    continue;
                }
                final int n = in.read(buffer, length, buffer.length - length);
                if (n < 0) break;
                length += n;
            }
            if (length < buffer.length) buffer = grown(buffer, length, length, lease);
            return buffer;
        } catch (IOException | TooLarge | BuffersFull | RuntimeException e) {
            lease.give(buffer.length);
            throw e;
        }
    }

    // A copy of the first length bytes of buffer in an array of size bytes, taken from the lease
    // before the copy and the old array given back after it, so that the lease holds both while
    // both are alive.
    private static byte[] grown(byte[] buffer, int length, int size, BufferBudget.Lease lease)
            throws BuffersFull {
        if (size == buffer.length) return buffer;
        if (!lease.take(size)) throw new BuffersFull();
        final byte[] copy = size == 0 ? EMPTY : Arrays.copyOf(buffer, size);
        lease.give(buffer.length);
        return copy;
    }
}
