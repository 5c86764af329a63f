package com.ruxo.sales.webapp;

import com.ruxo.sales.server.check.SignatureListener;
import com.ruxo.sales.server.servlet.SignatureFilter;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import javax.servlet.http.HttpServlet;
import javax.servlet.http.HttpServletRequest;
import javax.servlet.http.HttpServletResponse;

/**
 * The web application: under {@code /api/*}, behind the signature filter, it answers {@code ok}
 * and the signed {@code item}; at {@code /counts}, outside it, the listener's counts and the
 * class loaders that loaded the filter, the listener and this class, one {@code name=value} a line.
 */
public final class CountsServlet extends HttpServlet {
    private static final long serialVersionUID = 1L;

    @Override
    protected void doGet(HttpServletRequest request, HttpServletResponse response) throws IOException {
        final String text;
        if (request.getServletPath().equals("/counts")) {
            text = "accepted=" + CountingListener.ACCEPTED.get() + "\n"
                    + "refused=" + CountingListener.REFUSED.get() + "\n"
                    + "made=" + CountingListener.MADE.get() + "\n"
                    + "application=" + loader(CountsServlet.class) + "\n"
                    + "filter=" + loader(SignatureFilter.class) + "\n"
                    + "listener=" + loader(CountingListener.class) + "\n"
                    + "check=" + loader(SignatureListener.class) + "\n";
        } else {
            text = "ok " + request.getParameter("item") + "\n";
        }
        final byte[] body = text.getBytes(StandardCharsets.UTF_8);
        response.setContentType("text/plain;charset=UTF-8");
        response.setContentLength(body.length);
        response.getOutputStream().write(body);
    }

    // The class of the loader that loaded type, with its identity: the same text means the same loader.
    private static String loader(Class<?> type) {
        final ClassLoader l = type.getClassLoader();
        return l == null ? "bootstrap" : l.getClass().getName() + "@" + Integer.toHexString(System.identityHashCode(l));
    }
}
