package com.ruxo.sales.server.check;

/**
 * Told what a {@link SignatureCheck} decides, for metrics or audit: each acceptance with the label
 * of the key that verified it, each refusal with its reason and status. It is never given the
 * query, the body, a signature or a key.
 *
 * <p>It is called on the thread that serves the request, before the answer is written, so it
 * should be quick (increment a counter, hand the event to a queue). A listener that throws changes
 * no answer: the exception is logged and the decision stands. It must be thread-safe.
 * docs/filter.md ("Counting with a listener") has one that counts, given in code or in web.xml.
 */
public interface SignatureListener {
    /**
     * A request passed every check.
     *
     * @param keyLabel the label of the key that verified it
     */
    default void accepted(String keyLabel) {}

    /**
     * A request was refused.
     *
     * @param refusal why; its {@link Refusal#status()} is the status the request is answered with
     */
    default void refused(Refusal refusal) {}
}
