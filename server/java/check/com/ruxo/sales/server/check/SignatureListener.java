package com.ruxo.sales.server.check;

/**
 * Told what a {@link SignatureCheck} decides, for metrics or audit: each acceptance with the label
 * of the key that verified it, each refusal with its reason and status (and the label of the key
 * that verified it, when one did). It is never given the query, the body, a signature or a key.
 *
 * <p>It is called on the thread that serves the request, before the answer is written, so it
 * should be quick (increment a counter, hand the event to a queue). A listener that throws changes
 * no answer: the exception is logged and the decision stands. It must be thread-safe.
 *
 * <pre>{@code
 * Map<Refusal, LongAdder> refusals = new ConcurrentHashMap<>();
 * Map<String, LongAdder> acceptances = new ConcurrentHashMap<>();
 * Map<String, LongAdder> retired = new ConcurrentHashMap<>();
 * SignatureListener counts = new SignatureListener() {
 *     public void accepted(String keyLabel) {
 *         acceptances.computeIfAbsent(keyLabel, k -> new LongAdder()).increment();
 *     }
 *     public void refused(Refusal refusal, String keyLabel) {
 *         refusals.computeIfAbsent(refusal, r -> new LongAdder()).increment();
 *         if (refusal == Refusal.RETIRED_KEY) {
 *             retired.computeIfAbsent(keyLabel, k -> new LongAdder()).increment();
 *         }
 *     }
 * };
 * }</pre>
 */
public interface SignatureListener {
    /** A request passed every check under the key labelled {@code keyLabel}. */
    default void accepted(String keyLabel) {}

    /** A request was refused; {@link Refusal#status()} is the status it is answered with. */
    default void refused(Refusal refusal) {}

    /**
     * A request was refused after a key verified its signature: {@code keyLabel} is the label of
     * that key, a retired one for {@link Refusal#RETIRED_KEY}, so that a listener can count the
     * refusals of each key (the traffic of a retired key falling, say); null when the refusal came
     * before any key verified it. The check calls this method; by default it calls {@link
     * #refused(Refusal)}, so a listener overrides one of the two.
     */
    default void refused(Refusal refusal, String keyLabel) {
        refused(refusal);
    }
}
