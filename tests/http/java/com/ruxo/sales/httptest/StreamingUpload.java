package com.ruxo.sales.httptest;

import java.io.IOException;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.Socket;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import java.util.concurrent.atomic.AtomicLong;

/**
 * A large body streamed to 127.0.0.1 from a writer thread while the response is read, as a client
 * does that keeps sending until the server answers: it shows how much the client had sent when the
 * answer came. The body is generated, never held in memory.
 */
public final class StreamingUpload {
    /** The response, and how many body bytes had been written when it began to arrive. */
    public static final class Result {
        public final RawHttp.Response response;
        public final long bodyBytesSentBeforeResponse;

        Result(RawHttp.Response response, long sent) {
            this.response = response;
            this.bodyBytesSentBeforeResponse = sent;
        }
    }

    private StreamingUpload() {}

    /**
     * Sends {@code head} (request line and headers, without the blank line that ends them), then
     * {@code length} bytes of the byte 'a', with a Content-Length or, when {@code chunked}, in
     * chunks of 64 KiB.
     */
    public static Result send(int port, String head, long length, boolean chunked) throws Exception {
        final Socket socket = new Socket(InetAddress.getLoopbackAddress(), port);
        try {
            socket.setSoTimeout(60_000);
            final OutputStream out = socket.getOutputStream();
            final String framing = chunked ? "Transfer-Encoding: chunked" : "Content-Length: " + length;
            out.write((head + "\r\n" + framing + "\r\n\r\n").getBytes(StandardCharsets.ISO_8859_1));
            out.flush();
            final AtomicLong sent = new AtomicLong();
            final Thread writer = new Thread(() -> {
                final byte[] chunk = new byte[64 * 1024];
                Arrays.fill(chunk, (byte) 'a');
                try {
                    for (long left = length; left > 0; ) {
                        final int n = (int) Math.min(chunk.length, left);
                        if (chunked) out.write((Integer.toHexString(n) + "\r\n").getBytes(StandardCharsets.US_ASCII));
                        out.write(chunk, 0, n);
                        if (chunked) out.write("\r\n".getBytes(StandardCharsets.US_ASCII));
                        sent.addAndGet(n);
                        left -= n;
                    }
                    if (chunked) out.write("0\r\n\r\n".getBytes(StandardCharsets.US_ASCII));
                    out.flush();
                } catch (IOException e) {
                    // The server closed the connection: it reads no more of the body.
                }
            }, "streaming-upload");
            writer.setDaemon(true);
            writer.start();
            final java.io.InputStream in = new java.io.BufferedInputStream(socket.getInputStream());
            in.mark(1);
            if (in.read() < 0) throw new IOException("the server closed the connection without a response");
            final long sentBefore = sent.get();
            in.reset();
            final RawHttp.Response response = RawHttp.read(in);
            // Closing the connection stops the writer, if it is still writing.
            socket.close();
            writer.join(60_000);
            return new Result(response, sentBefore);
        } finally {
            socket.close();
        }
    }
}
