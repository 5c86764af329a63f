package com.ruxo.sales.server.servlet;

import java.io.ByteArrayInputStream;
import java.io.IOException;
import javax.servlet.ReadListener;
import javax.servlet.ServletInputStream;

/** A body that was read in full, served again to the application. */
final class ReplayedBody extends ServletInputStream {
    private final ByteArrayInputStream body;

    ReplayedBody(ByteArrayInputStream body) {
        this.body = body;
    }

    @Override
    public int read() {
        return body.read();
    }

    @Override
    public int read(byte[] b, int off, int len) {
        if (off < 0 || len < 0 || len > b.length - off) throw new IndexOutOfBoundsException();
        if (len == 0) return 0;
        return body.read(b, off, len);
    }

    @Override
    public int available() {
        return body.available();
    }

    @Override
    public boolean isFinished() {
        return body.available() == 0;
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
