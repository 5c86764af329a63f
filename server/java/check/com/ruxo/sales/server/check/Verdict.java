package com.ruxo.sales.server.check;

import com.ruxo.sales.server.SignedPair;
import java.io.ByteArrayInputStream;
import java.nio.charset.StandardCharsets;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/**
 * What {@link SignatureCheck} decided about one request: an {@link Acceptance}, with what the
 * application may act on (its own signed pairs, the verified body, the key that verified it), or a
 * {@link Rejection}, with the whole answer to send (status, headers and body). There are no other
 * kinds, and only the check makes verdicts, so a servlet adapter can mark a request it verified
 * with one and recognise it on a later dispatch.
 *
 * <pre>{@code
 * Verdict verdict = check.check(request);
 * if (!verdict.accepted()) {
 *     Verdict.Rejection no = verdict.rejection();
 *     reply(no.status(), no.headers(), no.body());
 *     return;
 * }
 * Verdict.Acceptance yes = verdict.acceptance();
 * String item = yes.parameters().get("item");
 * }</pre>
 *
 * <p>Immutable and thread-safe: every value it hands out is unmodifiable or a copy, so nothing a
 * caller does with one changes what a later caller sees (a forward, include or async dispatch of
 * the same request is shown the same signed view).
 */
public abstract class Verdict {
    private Verdict() {}

    /**
     * Whether the request was accepted.
     *
     * @return true for an {@link Acceptance}, false for a {@link Rejection}
     */
    public abstract boolean accepted();

    /**
     * This verdict as the acceptance it is.
     *
     * @return this acceptance
     * @throws IllegalStateException when the request was refused
     */
    public Acceptance acceptance() {
        throw new IllegalStateException("the request was not accepted: " + this);
    }

    /**
     * This verdict as the rejection it is.
     *
     * @return this rejection
     * @throws IllegalStateException when the request was accepted
     */
    public Rejection rejection() {
        throw new IllegalStateException("the request was not refused: " + this);
    }

    /** A request that passed every check, and what the application may act on. */
    public static final class Acceptance extends Verdict {
        private final String keyLabel;
        private final List<SignedPair> ownPairs;
        private final Map<String, String> parameters;
        private final String queryString;
        private final byte[] body;

        /** {@code signedInQuery} is false when the form body was the signed text. */
        Acceptance(String keyLabel, List<SignedPair> ownPairs, boolean signedInQuery, byte[] body) {
            this.keyLabel = keyLabel;
            this.ownPairs = List.copyOf(ownPairs);
            final Map<String, String> byName = new LinkedHashMap<>();
            final StringBuilder query = new StringBuilder();
            for (SignedPair pair : this.ownPairs) {
                byName.put(pair.name(), pair.value());
                if (query.length() > 0) query.append('&');
                query.append(new String(pair.rawName(), StandardCharsets.US_ASCII))
                        .append('=')
                        .append(new String(pair.rawValue(), StandardCharsets.US_ASCII));
            }
            this.parameters = Collections.unmodifiableMap(byName);
            this.queryString = signedInQuery && query.length() > 0 ? query.toString() : null;
            this.body = body;
        }

        /** Always true. */
        @Override
        public boolean accepted() {
            return true;
        }

        /** This acceptance itself. */
        @Override
        public Acceptance acceptance() {
            return this;
        }

        /**
         * The label of the key that verified the request.
         *
         * @return the key's label in the verifier's ring
         */
        public String keyLabel() {
            return keyLabel;
        }

        /**
         * The application's own signed pairs, in the order they arrived, without SIGN and the
         * bound pairs; distinct by name.
         *
         * @return an unmodifiable list
         */
        public List<SignedPair> ownPairs() {
            return ownPairs;
        }

        /**
         * The own pairs by name: each decoded name (UTF-8) with its one decoded value, in request
         * order.
         *
         * @return an unmodifiable map
         */
        public Map<String, String> parameters() {
            return parameters;
        }

        /**
         * The own pairs exactly as sent, joined with "&amp;", when they came in the query.
         *
         * @return the pairs' raw text, or null when there are none or the form body was signed
         */
        public String queryString() {
            return queryString;
        }

        /**
         * The body exactly as read (verified, or hashed and checked), as a new stream at each call.
         *
         * @return a stream of the whole body
         */
        public ByteArrayInputStream openBody() {
            return new ByteArrayInputStream(body);
        }

        @Override
        public String toString() {
            return "accepted under key " + keyLabel;
        }
    }

    /** A refused request, and the whole answer to send. */
    public static final class Rejection extends Verdict {
        private final Refusal refusal;
        /** The label of the key that verified its signature, if one did; else null. */
        private final String keyLabel;
        private final Map<String, String> headers;
        private final byte[] body;

        /** {@code keyLabel} names the key that verified its signature (null: none did). */
        Rejection(Refusal refusal, String keyLabel, Map<String, String> headers, byte[] body) {
            this.refusal = refusal;
            this.keyLabel = keyLabel;
            this.headers = Collections.unmodifiableMap(new LinkedHashMap<>(headers));
            this.body = body.clone();
        }

        /** Always false. */
        @Override
        public boolean accepted() {
            return false;
        }

        /** This rejection itself. */
        @Override
        public Rejection rejection() {
            return this;
        }

        /**
         * Why the request was refused.
         *
         * @return the reason, which gives the status too
         */
        public Refusal refusal() {
            return refusal;
        }

        // The label of the key that verified its signature (a retired one for RETIRED_KEY), for
        // the listener; null when none did.
        String keyLabel() {
            return keyLabel;
        }

        /**
         * The status to answer with: {@code refusal().status()}.
         *
         * @return 401, 413 or 503
         */
        public int status() {
            return refusal.status();
        }

        /**
         * The headers of the answer, in order (Content-Type among them; the Content-Length is the
         * body's).
         *
         * @return an unmodifiable map
         */
        public Map<String, String> headers() {
            return headers;
        }

        /**
         * The body of the answer: a fixed short text per status.
         *
         * @return a copy
         */
        public byte[] body() {
            return body.clone();
        }

        @Override
        public String toString() {
            return "refused (" + refusal.status() + "): " + refusal.reason();
        }
    }
}
