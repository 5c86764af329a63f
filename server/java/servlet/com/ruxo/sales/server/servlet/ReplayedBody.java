package com.ruxo.sales.server.servlet;

import java.io.IOException;
import javax.servlet.ReadListener;
import javax.servlet.ServletInputStream;

/** A body that was read in full, served again to the application. */
final class ReplayedBody extends ServletInputStream {
    private final byte[] body;
    private int position;

    /** Serves {@code body}, which it does not copy and never changes. */
    ReplayedBody(byte[] body) {
        this.body = body;
    }

    @Override
    public int read() {
        return position < body.length ? body[position++] & 0xFF : -1;
    }

    @Override
    public int read(byte[] b, int off, int len) {
        if (off < 0 || len < 0 || len > b.length - off) throw new IndexOutOfBoundsException();
        if (len == 0) return 0;
        if (position >= body.length) return -1;
        final int n = Math.min(len, body.length - position);
        System.arraycopy(body, position, b, off, n);
        position += n;
        return n;
    }

    @Override
    public int available() {
        return body.length - position;
    }

    @Override
    public boolean isFinished() {
        return position >= body.length;
    }

    /** Always true: every byte is in memory. */
    @Override
    public boolean isReady() {
        return true;
    }

    /** Tells the listener at once that the data is there and then that all of it is. */
    @Override
    public void setReadListener(ReadListener listener) {
        if (listener == null) throw new NullPointerException("listener");
        try {
            if (!isFinished()) listener.onDataAvailable();
            listener.onAllDataRead();
        } catch (IOException | RuntimeException e) {
            listener.onError(e);
        }
    }
}
