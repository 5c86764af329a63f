package com.ruxo.sales.server.servlet;

import com.ruxo.sales.server.check.Verdict;
import javax.servlet.AsyncEvent;
import javax.servlet.AsyncListener;
import javax.servlet.http.HttpServletRequest;

/**
 * Closes an acceptance's verdict, which gives its body's bytes back to the check's buffer budget,
 * when its request ends: when the filter chain returns, or, for a request put into async mode,
 * when its async cycle completes (through every later {@code startAsync}).
 */
final class RequestEnd implements AsyncListener {
    private final Verdict verdict;

    private RequestEnd(Verdict verdict) {
        this.verdict = verdict;
    }

    /** Called as the filter chain of {@code request}'s first dispatch returns or throws. */
    static void closeWhenItEnds(HttpServletRequest request, Verdict verdict) {
        if (request.isAsyncStarted()) {
            try {
                request.getAsyncContext().addListener(new RequestEnd(verdict));
                return;
            } catch (IllegalStateException e) {
                // The async cycle ended meanwhile: so has the request.
            }
        }
        verdict.close();
    }

    @Override
    public void onComplete(AsyncEvent event) {
        verdict.close();
    }

    @Override
    public void onTimeout(AsyncEvent event) {}

    @Override
    public void onError(AsyncEvent event) {}

    /** A new async cycle drops its listeners: this one goes on listening. */
    @Override
    public void onStartAsync(AsyncEvent event) {
        event.getAsyncContext().addListener(this);
    }
}
