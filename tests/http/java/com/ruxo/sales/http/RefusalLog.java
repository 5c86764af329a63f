package com.ruxo.sales.http;

import com.ruxo.sales.server.check.Refusal;
import com.ruxo.sales.server.check.SignatureListener;
import java.util.ArrayList;
import java.util.List;

/**
 * A listener that records each refusal in order, as its name, and the label of the key that
 * verified the request when one did ("HOST 2027", "RETIRED_KEY old"), so that a test can tell
 * which check refused what it sent.
 */
final class RefusalLog implements SignatureListener {
    private final List<String> refusals = new ArrayList<>();

    @Override
    public synchronized void refused(Refusal refusal, String keyLabel) {
        refusals.add(keyLabel == null ? refusal.name() : refusal.name() + " " + keyLabel);
    }

    /** The refusals recorded so far, and forgets them. */
    synchronized List<String> take() {
        final List<String> out = new ArrayList<>(refusals);
        refusals.clear();
        return out;
    }
}
