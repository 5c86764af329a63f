package com.ruxo.sales.webapp;

import com.ruxo.sales.server.check.Refusal;
import com.ruxo.sales.server.check.SignatureListener;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicLong;

/**
 * The listener that the web application's web.xml names: it counts the signature filter's
 * decisions, for {@link CountsServlet} to show. Its counts live as long as the class, that is as
 * long as the web application's class loader: a reload starts them again from zero.
 */
public final class CountingListener implements SignatureListener {
    static final AtomicLong ACCEPTED = new AtomicLong();
    static final AtomicLong REFUSED = new AtomicLong();
    /** How many instances were made: the filter makes one at init. */
    static final AtomicInteger MADE = new AtomicInteger();

    public CountingListener() {
        MADE.incrementAndGet();
    }

    @Override
    public void accepted(String keyLabel) {
        ACCEPTED.incrementAndGet();
    }

    @Override
    public void refused(Refusal refusal) {
        REFUSED.incrementAndGet();
    }
}
