package com.ruxo.sales.webapp;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import javax.servlet.http.HttpServlet;
import javax.servlet.http.HttpServletRequest;
import javax.servlet.http.HttpServletResponse;

/**
 * A web application that leaks on purpose, so that a test can show that the container's leak
 * detection runs: each request leaves a value of this application's own class in a ThreadLocal of
 * the container's worker thread, and init starts a thread, {@value #THREAD}, that nothing stops
 * (it ends when interrupted).
 */
public final class LeakingServlet extends HttpServlet {
    private static final long serialVersionUID = 1L;
    /** The name of the thread it leaves running. */
    public static final String THREAD = "ruxo-test-leaking-thread";

    /** What it leaves in the worker threads. */
    static final class Held {}

    private static final ThreadLocal<Held> HELD = new ThreadLocal<>();

    @Override
    public void init() {
        final Thread leaked = new Thread(() -> {
            try {
                Thread.sleep(Long.MAX_VALUE);
            } catch (InterruptedException e) {
                // Asked to end.
            }
        }, THREAD);
        leaked.setDaemon(true);
        leaked.start();
    }

    @Override
    protected void doGet(HttpServletRequest request, HttpServletResponse response) throws IOException {
        HELD.set(new Held());
        final byte[] body = "leaking\n".getBytes(StandardCharsets.US_ASCII);
        response.setContentType("text/plain;charset=US-ASCII");
        response.setContentLength(body.length);
        response.getOutputStream().write(body);
    }
}
