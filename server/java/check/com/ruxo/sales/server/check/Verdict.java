package com.ruxo.sales.server.check;

import com.ruxo.sales.server.SignedPair;
import java.io.ByteArrayInputStream;
import java.nio.charset.StandardCharsets;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/**
 * What {@link SignatureCheck} decided about one request: either accepted, with what the
 * application may act on (its own signed pairs, the verified body, the key that verified it), or
 * refused, with the whole answer to send (status, headers and body).
 *
 * <p>Only the check makes verdicts, so a servlet adapter can mark a request it verified with one
 * and recognise it on a later dispatch. Immutable and thread-safe.
 */
public final class Verdict {
    private final Refusal refusal;
    /** For a refusal, the label of the key that verified its signature, if one did; else null. */
    private final String refusedKeyLabel;
    private final Map<String, String> responseHeaders;
    private final byte[] responseBody;
    private final String keyLabel;
    private final List<SignedPair> ownPairs;
    private final Map<String, String[]> parameterMap;
    private final String queryString;
    private final byte[] body;

    private Verdict(Refusal refusal, String refusedKeyLabel, Map<String, String> responseHeaders,
            byte[] responseBody, String keyLabel, List<SignedPair> ownPairs, String queryString, byte[] body) {
        this.refusal = refusal;
        this.refusedKeyLabel = refusedKeyLabel;
        this.responseHeaders = responseHeaders;
        this.responseBody = responseBody;
        this.keyLabel = keyLabel;
        this.ownPairs = ownPairs;
        this.queryString = queryString;
        this.body = body;
        final Map<String, String[]> map = new LinkedHashMap<>();
        for (SignedPair pair : ownPairs) map.put(pair.name(), new String[] {pair.value()});
        this.parameterMap = Collections.unmodifiableMap(map);
    }

    /** A refusal; {@code keyLabel} names the key that verified its signature (null: none did). */
    static Verdict refused(Refusal refusal, String keyLabel, Map<String, String> headers, byte[] responseBody) {
        return new Verdict(refusal, keyLabel, Collections.unmodifiableMap(new LinkedHashMap<>(headers)),
                responseBody, null, List.of(), null, new byte[0]);
    }

    /** An acceptance; {@code signedInQuery} is false when the form body was the signed text. */
    static Verdict accepted(String keyLabel, List<SignedPair> ownPairs, boolean signedInQuery, byte[] body) {
        final StringBuilder query = new StringBuilder();
        for (SignedPair pair : ownPairs) {
            if (query.length() > 0) query.append('&');
            query.append(new String(pair.rawName(), StandardCharsets.US_ASCII))
                    .append('=')
                    .append(new String(pair.rawValue(), StandardCharsets.US_ASCII));
        }
        return new Verdict(null, null, Map.of(), new byte[0], keyLabel, ownPairs,
                signedInQuery && query.length() > 0 ? query.toString() : null, body);
    }

    /** True when the request passed every check. */
    public boolean accepted() {
        return refusal == null;
    }

    /** Why it was refused; null when it was accepted. */
    public Refusal refusal() {
        return refusal;
    }

    // For a refusal, the label of the key that verified its signature (a retired one for
    // RETIRED_KEY), for the listener; null when none did, and for an acceptance.
    String refusedKeyLabel() {
        return refusedKeyLabel;
    }

    // ---- A refusal: the answer to send --------------------------------------------------------

    /** The status to answer a refusal with; 0 for an acceptance. */
    public int responseStatus() {
        return refusal == null ? 0 : refusal.status();
    }

    /**
     * The headers of a refusal's answer, in order (Content-Type among them; the Content-Length is
     * the body's); empty for an acceptance. Unmodifiable.
     */
    public Map<String, String> responseHeaders() {
        return responseHeaders;
    }

    /** The body of a refusal's answer (a copy): a fixed short text per status. */
    public byte[] responseBody() {
        return responseBody.clone();
    }

    // ---- An acceptance: what the application may act on --------------------------------------

    /** The label of the key that verified the request; null for a refusal. */
    public String keyLabel() {
        return keyLabel;
    }

    /**
     * The application's own signed pairs, in the order they arrived, without SIGN and the bound
     * pairs; distinct by name. Empty for a refusal. Unmodifiable.
     */
    public List<SignedPair> ownPairs() {
        return ownPairs;
    }

    /**
     * The own pairs as a servlet's parameter map: each decoded name with its one decoded value,
     * in request order. Unmodifiable; empty for a refusal.
     */
    public Map<String, String[]> parameterMap() {
        return parameterMap;
    }

    /**
     * The own pairs exactly as sent, joined with "&amp;", when they came in the query; null when
     * there are none or the form body was signed.
     */
    public String queryString() {
        return queryString;
    }

    /** The body's length in bytes, exactly as read. */
    public int bodyLength() {
        return body.length;
    }

    /** A new stream of the body exactly as read (verified, or hashed and checked). */
    public ByteArrayInputStream openBody() {
        return new ByteArrayInputStream(body);
    }

    @Override
    public String toString() {
        return refusal == null ? "accepted under key " + keyLabel : "refused (" + refusal.status() + "): " + refusal.reason();
    }
}
