package com.ruxo.sales.httptest;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.net.InetAddress;
import java.net.Socket;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.concurrent.BrokenBarrierException;
import java.util.concurrent.CyclicBarrier;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.TimeoutException;

/**
 * HTTP/1.1 as bytes on a socket to 127.0.0.1, for requests that no client library would send as
 * they are: tampered copies, path variants, truncated or hostile bodies.
 */
public final class RawHttp {
    /** A response read to the end of the connection. */
    public static final class Response {
        public final int status;
        /** Header names in lower case; a repeated header keeps its last value. */
        public final Map<String, String> headers;
        public final byte[] body;

        Response(int status, Map<String, String> headers, byte[] body) {
            this.status = status;
            this.headers = headers;
            this.body = body;
        }

        public String bodyText() {
            return new String(body, StandardCharsets.UTF_8);
        }

        @Override
        public String toString() {
            return status + " " + headers + " " + bodyText();
        }
    }

    private RawHttp() {}

    /** The request's bytes: request line, Host, Connection: close, the headers given, the body. */
    public static byte[] request(String method, String target, Map<String, String> headers, byte[] body) {
        final List<String> lines = new ArrayList<>();
        lines.add("Host: 127.0.0.1");
        for (Map.Entry<String, String> h : headers.entrySet()) lines.add(h.getKey() + ": " + h.getValue());
        return request(method, target, lines, body);
    }

    /**
     * The request's bytes: request line, exactly the header lines given (each "Name: value", no
     * Host unless among them), Connection: close, the body.
     */
    public static byte[] request(String method, String target, List<String> headerLines, byte[] body) {
        final StringBuilder head = new StringBuilder();
        head.append(method).append(' ').append(target).append(" HTTP/1.1\r\n");
        for (String line : headerLines) head.append(line).append("\r\n");
        head.append("Connection: close\r\n");
        if (body.length > 0 || !method.equals("GET")) {
            head.append("Content-Length: ").append(body.length).append("\r\n");
        }
        head.append("\r\n");
        final byte[] h = head.toString().getBytes(StandardCharsets.ISO_8859_1);
        final byte[] out = new byte[h.length + body.length];
        System.arraycopy(h, 0, out, 0, h.length);
        System.arraycopy(body, 0, out, h.length, body.length);
        return out;
    }

    /** Sends the bytes and reads the response until the server closes the connection. */
    public static Response send(int port, byte[] request) throws IOException {
        try (Socket socket = new Socket(InetAddress.getLoopbackAddress(), port)) {
            socket.setSoTimeout(20_000);
            socket.getOutputStream().write(request);
            socket.getOutputStream().flush();
            return read(socket.getInputStream());
        }
    }

    /**
     * Sends the same request bytes on one new connection to each port of {@code ports} (a port
     * may appear many times), all at once: every connection is opened first, then a thread per
     * connection writes the request as soon as all of them are open, and reads its response.
     *
     * @return the responses, in the order of {@code ports}
     * @throws IOException when a connection fails, or a response takes more than 20 s
     */
    public static List<Response> sendTogether(int[] ports, byte[] request) throws IOException {
        final CyclicBarrier together = new CyclicBarrier(ports.length);
        final ExecutorService senders = Executors.newFixedThreadPool(ports.length);
        try {
            final List<Future<Response>> answers = new ArrayList<>();
            for (int port : ports) {
                answers.add(senders.submit(() -> {
                    try (Socket socket = new Socket(InetAddress.getLoopbackAddress(), port)) {
                        socket.setSoTimeout(20_000);
                        together.await(20, TimeUnit.SECONDS);
                        socket.getOutputStream().write(request);
                        socket.getOutputStream().flush();
                        return read(socket.getInputStream());
                    } catch (IOException | TimeoutException | BrokenBarrierException e) {
                        together.reset(); // the other senders stop waiting for this one
                        throw e;
                    }
                }));
            }
            final List<Response> responses = new ArrayList<>();
            for (Future<Response> answer : answers) responses.add(answer.get());
            return responses;
        } catch (ExecutionException e) {
            throw new IOException("a copy could not be sent: " + e.getCause(), e.getCause());
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            throw new IOException("interrupted", e);
        } finally {
            senders.shutdownNow();
        }
    }

    /**
     * Reads one response from {@code in}: its head, then as many body bytes as its Content-Length
     * says, or a chunked body, or else everything up to the end of the connection.
     */
    public static Response read(InputStream in) throws IOException {
        final ByteArrayOutputStream head = new ByteArrayOutputStream();
        int matched = 0;
        while (matched < 4) {
            final int b = in.read();
            if (b < 0) throw new IOException("the connection ended in the response head: " + head);
            head.write(b);
            matched = b == (matched % 2 == 0 ? '\r' : '\n') ? matched + 1 : (b == '\r' ? 1 : 0);
        }
        final String text = head.toString(StandardCharsets.ISO_8859_1);
        if (!text.startsWith("HTTP/1.1 ")) throw new IOException("not an HTTP response: " + text);
        final String[] lines = text.substring(0, text.length() - 4).split("\r\n");
        final int status = Integer.parseInt(lines[0].substring(9, 12));
        final Map<String, String> headers = new LinkedHashMap<>();
        for (int i = 1; i < lines.length; ++i) {
            final int colon = lines[i].indexOf(':');
            headers.put(lines[i].substring(0, colon).trim().toLowerCase(Locale.ROOT),
                    lines[i].substring(colon + 1).trim());
        }
        final byte[] body;
        if (headers.containsKey("content-length")) {
            body = in.readNBytes(Integer.parseInt(headers.get("content-length")));
        } else if ("chunked".equalsIgnoreCase(headers.get("transfer-encoding"))) {
            body = dechunk(in.readAllBytes());
        } else {
            body = in.readAllBytes();
        }
        return new Response(status, headers, body);
    }

    private static byte[] dechunk(byte[] body) {
        final ByteArrayOutputStream out = new ByteArrayOutputStream();
        int at = 0;
        for (;;) {
            int lineEnd = at;
            while (body[lineEnd] != '\r') ++lineEnd;
            final String size = new String(body, at, lineEnd - at, StandardCharsets.ISO_8859_1);
            final int n = Integer.parseInt(size.split(";")[0].trim(), 16);
            if (n == 0) return out.toByteArray();
            out.write(body, lineEnd + 2, n);
            at = lineEnd + 2 + n + 2;
        }
    }
}
