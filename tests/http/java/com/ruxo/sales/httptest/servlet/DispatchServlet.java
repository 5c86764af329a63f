package com.ruxo.sales.httptest.servlet;

import com.ruxo.sales.server.servlet.SignatureFilter;
import java.io.IOException;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import javax.servlet.AsyncContext;
import javax.servlet.DispatcherType;
import javax.servlet.ServletException;
import javax.servlet.http.HttpServlet;
import javax.servlet.http.HttpServletRequest;
import javax.servlet.http.HttpServletResponse;

/**
 * A servlet that hands its request on, as applications do, chosen by the last segment of its
 * path: {@code forward} and {@code include} dispatch to {@value #TARGET}; {@code async} calls
 * {@code startAsync()} without arguments and dispatches there; {@code async-back} calls it and
 * dispatches back to this servlet's own URI, which then answers as the echo application does;
 * {@code change-and-forward} first changes every parameter value it is handed (in the arrays of
 * {@code getParameterMap()} and {@code getParameterValues}) and the filter's attributes, then
 * forwards. Any other name is answered with {@code sendError(404)}. It reads the whole body before it hands
 * the request on, so that a target sees the body only if it is served again.
 */
final class DispatchServlet extends HttpServlet {
    private static final long serialVersionUID = 1L;
    /** Where it dispatches: a protected path. */
    static final String TARGET = "/api/admin";
    /** What {@code change-and-forward} puts in place of every value. */
    static final String CHANGED = "changed";

    private final EchoServlet echo = new EchoServlet();

    @Override
    protected void service(HttpServletRequest request, HttpServletResponse response)
            throws ServletException, IOException {
        if (request.getDispatcherType() == DispatcherType.ASYNC) {
            echo.service(request, response);
            return;
        }
        request.getInputStream().readAllBytes();
        final String uri = request.getRequestURI();
        switch (uri.substring(uri.lastIndexOf('/') + 1)) {
            case "forward":
                request.getRequestDispatcher(TARGET).forward(request, response);
                break;
            case "include":
                request.getRequestDispatcher(TARGET).include(request, response);
                break;
            case "async": {
                final AsyncContext async = request.startAsync();
                async.dispatch(TARGET);
                break;
            }
            case "async-back":
                request.startAsync().dispatch();
                break;
            case "change-and-forward":
                for (String[] values : request.getParameterMap().values()) Arrays.fill(values, CHANGED);
                for (String name : Collections.list(request.getParameterNames())) {
                    final String[] values = request.getParameterValues(name);
                    if (values != null) Arrays.fill(values, CHANGED);
                }
                request.setAttribute(SignatureFilter.KEY_LABEL_ATTRIBUTE, CHANGED);
                request.setAttribute(SignatureFilter.SIGNED_PAIRS_ATTRIBUTE, List.of());
                request.getRequestDispatcher(TARGET).forward(request, response);
                break;
            default:
                response.sendError(HttpServletResponse.SC_NOT_FOUND);
        }
    }
}
