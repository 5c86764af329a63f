package com.ruxo.sales.server.check;

/**
 * Told what a {@link SignatureCheck} decides, for metrics or audit: each acceptance with the label
 * of the key that verified it, each refusal with its reason and status (and the label of the key
 * that verified it, when one did). It is never given the query, the body, a signature or a key.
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

    /**
     * A request was refused after a key verified its signature: {@code keyLabel} is the label of
     * that key, a retired one for {@link Refusal#RETIRED_KEY}, so that a listener can count the
     * refusals of each key (the traffic of a retired key falling, say); null when the refusal came
     * before any key verified it. The check calls this method; by default it calls {@link
     * #refused(Refusal)}, so a listener overrides one of the two.
     *
     * @param refusal why; its {@link Refusal#status()} is the status the request is answered with
     * @param keyLabel the label of the key that verified the signature, or null if none did
     */
    default void refused(Refusal refusal, String keyLabel) {
        refused(refusal);
    }
}
