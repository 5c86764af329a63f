package com.ruxo.sales.server.check;

import com.ruxo.sales.server.KeyRing;
import com.ruxo.sales.server.SignatureVerifier;
import com.ruxo.sales.server.SignedPair;
import com.ruxo.sales.server.Verification;
import com.ruxo.sales.server.nonce.InMemoryNonceStore;
import com.ruxo.sales.server.nonce.NonceStore;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.time.Clock;
import java.time.Instant;
import java.time.ZoneOffset;
import java.time.format.DateTimeFormatter;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.Objects;
import java.util.logging.Level;
import java.util.logging.Logger;

/**
 * The whole decision about a signed HTTP request, with no servlet type: what {@code
 * SignatureFilter} (javax or jakarta) runs, and what any other HTTP server can run on the plain
 * values of an {@link InboundRequest}. It answers a {@link Verdict}: the application's own signed
 * pairs and the verified body, or the refusal to send.
 *
 * <p><b>The signed text</b> is the body of an {@code application/x-www-form-urlencoded} request
 * (whose URL must then have no query), or else the raw query. The body is read in full before
 * anything else, up to {@code maxBodyBytes} (1 MiB by default): a longer one is refused with 413
 * and read no further.
 *
 * <p><b>Checks, in this order</b>; the first that fails refuses the request:
 *
 * <ol>
 *   <li>the body could be read to its end, and as many bytes remained as the request declared
 *       (fewer means that something before the check consumed it);
 *   <li>at most one Content-Type and one Content-Encoding header; the path and the query are in
 *       normal form (see the server guide);
 *   <li>the signed text is pure ASCII and verifies strictly ({@link SignatureVerifier}), under any
 *       key of the verifier's ring;
 *   <li>the bound {@code ruxo_method} is the request's method and {@code ruxo_path} its raw
 *       request URI, byte for byte, and {@code ruxo_content_type} and {@code
 *       ruxo_content_encoding} its Content-Type and Content-Encoding headers (absent when not
 *       bound): the same media type and codings, where only what containers rewrite (the case of
 *       the type, the subtype, parameter names and the charset's value) may differ;
 *   <li>{@code ruxo_time} is within the window of the check's clock (5 minutes either way by
 *       default);
 *   <li>a request signed in its query has no body, or an empty one, or the one whose SHA-256 it
 *       binds in {@code ruxo_body_sha256}; a signed form body binds no hash;
 *   <li>{@code ruxo_nonce} is used for the first time ({@link NonceStore#firstUse}), recorded until
 *       the request's time plus the window plus the fleet's clock skew, past the last instant at
 *       which any server whose clock is within the skew could pass its time check. Only a request
 *       that passed every other check uses up its nonce.
 * </ol>
 *
 * The time and the nonce are decided on one reading of the clock.
 *
 * <p><b>Refusals</b> are 401 with a fixed short body, 413 for a body over the limit, and 503 when
 * the nonce store fails (the check then fails closed). A refusal for time alone carries {@code
 * Ruxo-Refusal: time}, the server's time in {@code Date}, and in {@code Ruxo-Time} the proof that
 * the client checks before it corrects its clock: {@code ruxo_nonce=N&ruxo_server_time=T&
 * ruxo_window=W&ruxo_clock_skew=M&SIGN=...}, the refused request's nonce, this server's time in
 * seconds, the window and the skew, signed by the library's rule under the key that verified the
 * request. Refusals log to the {@code java.util.logging} logger {@value #LOGGER_NAME}, one line
 * each at INFO (503 at WARNING, with the store's failure): the method, the path and the reason;
 * never the query, the body, a signature or a key. At most 3 lines a second are written for each
 * reason, the first always; the rest are counted, and a line gives their count once the second
 * is over (or when the check is closed). A {@link SignatureListener} is told of every decision.
 *
 * <p>Thread-safe: one instance serves every request.
 */
public final class SignatureCheck implements AutoCloseable {
    /** The logger that refusals go to (the filter's name, which logging configurations use). */
    public static final String LOGGER_NAME = "com.ruxo.sales.server.servlet.SignatureFilter";
    public static final int DEFAULT_WINDOW_SECONDS = 300;
    public static final int DEFAULT_CLOCK_SKEW_SECONDS = 60;
    public static final int DEFAULT_MAX_BODY_BYTES = 1 << 20;
    public static final int MAX_WINDOW_SECONDS = 86_400;
    public static final int MAX_CLOCK_SKEW_SECONDS = 86_400;
    /** The largest body limit: leaves room for one more byte than the limit in a Java array. */
    public static final int MAX_BODY_LIMIT = Integer.MAX_VALUE - 16;

    private static final Logger LOG = Logger.getLogger(LOGGER_NAME);
    private static final String FORM_TYPE = "application/x-www-form-urlencoded";
    private static final DateTimeFormatter HTTP_DATE =
            DateTimeFormatter.ofPattern("EEE, dd MMM yyyy HH:mm:ss 'GMT'", Locale.US).withZone(ZoneOffset.UTC);
    private static final byte[] UNAUTHORIZED = ascii("refused\n");
    private static final byte[] TOO_LARGE = ascii("too large\n");
    private static final byte[] UNAVAILABLE = ascii("unavailable\n");

    /** The header of a refusal for time alone, its value, and the header of its proof. */
    public static final String REFUSAL_HEADER = "Ruxo-Refusal";
    public static final String TIME_REFUSAL = "time";
    public static final String TIME_PROOF_HEADER = "Ruxo-Time";

    private final SignatureVerifier verifier;
    private final NonceStore store;
    private final boolean ownsStore;
    private final int windowSeconds;
    private final int clockSkewSeconds;
    private final int maxBodyBytes;
    private final SignatureListener listener;
    private final Clock clock;
    private final RefusalLog refusals = new RefusalLog(LOG);

    private SignatureCheck(Builder b) {
        this.verifier = b.verifier;
        this.ownsStore = b.store == null || b.storeOwned;
        // The check's own store forgets nonces by the check's clock.
        this.store = b.store != null ? b.store : new InMemoryNonceStore(b.nonceCapacity, b.clock::millis);
        this.windowSeconds = b.windowSeconds;
        this.clockSkewSeconds = b.clockSkewSeconds;
        this.maxBodyBytes = b.maxBodyBytes;
        this.listener = b.listener;
        this.clock = b.clock;
    }

    /**
     * A check with the verifier's keys and, unless the builder is given another store, an
     * in-memory nonce store of its own (for a single server).
     *
     * @throws NullPointerException when {@code verifier} is null
     */
    public static Builder builder(SignatureVerifier verifier) {
        return new Builder(Objects.requireNonNull(verifier, "verifier"));
    }

    /**
     * A check with the keys of {@code ring} (newest first): a request verifies under any of them,
     * and its verdict names the label of the one that matched.
     *
     * @throws NullPointerException when {@code ring} is null
     */
    public static Builder builder(KeyRing ring) {
        return new Builder(new SignatureVerifier(Objects.requireNonNull(ring, "ring")));
    }

    /** The settings of a {@link SignatureCheck}; not thread-safe. */
    public static final class Builder {
        private final SignatureVerifier verifier;
        private NonceStore store;
        private boolean storeOwned;
        private int nonceCapacity = InMemoryNonceStore.DEFAULT_CAPACITY;
        private boolean capacityGiven;
        private int windowSeconds = DEFAULT_WINDOW_SECONDS;
        private int clockSkewSeconds = DEFAULT_CLOCK_SKEW_SECONDS;
        private int maxBodyBytes = DEFAULT_MAX_BODY_BYTES;
        private SignatureListener listener = new SignatureListener() {};
        private Clock clock = Clock.systemUTC();

        private Builder(SignatureVerifier verifier) {
            this.verifier = verifier;
        }

        /** The store that records nonces, e.g. one shared by a fleet; the check never closes it. */
        public Builder nonceStore(NonceStore store) {
            this.store = Objects.requireNonNull(store, "store");
            this.storeOwned = false;
            return this;
        }

        /**
         * The capacity of the check's own in-memory store (default {@value
         * InMemoryNonceStore#DEFAULT_CAPACITY}), when no store is given.
         *
         * @throws IllegalArgumentException unless positive
         */
        public Builder nonceCapacity(int capacity) {
            if (capacity <= 0) throw new IllegalArgumentException("the nonce capacity must be positive, not " + capacity);
            this.nonceCapacity = capacity;
            this.capacityGiven = true;
            return this;
        }

        /**
         * How far a request's time may be from the check's clock, either way (default 300).
         *
         * @throws IllegalArgumentException unless 1 to {@value SignatureCheck#MAX_WINDOW_SECONDS}
         */
        public Builder windowSeconds(int seconds) {
            this.windowSeconds = inRange("the window", seconds, 1, MAX_WINDOW_SECONDS);
            return this;
        }

        /**
         * The most that the clocks of the servers sharing a nonce store (and of its database) may
         * differ, in seconds (default 60): nonces are kept that much longer, and a refused
         * client knows how much to allow for.
         *
         * @throws IllegalArgumentException unless 0 to {@value SignatureCheck#MAX_CLOCK_SKEW_SECONDS}
         */
        public Builder clockSkewSeconds(int seconds) {
            this.clockSkewSeconds = inRange("the clock skew", seconds, 0, MAX_CLOCK_SKEW_SECONDS);
            return this;
        }

        /**
         * The longest body read, in bytes (default 1 MiB).
         *
         * @throws IllegalArgumentException unless 0 to {@value SignatureCheck#MAX_BODY_LIMIT}
         */
        public Builder maxBodyBytes(int bytes) {
            this.maxBodyBytes = inRange("the body limit", bytes, 0, MAX_BODY_LIMIT);
            return this;
        }

        // A store the check made for itself (from a filter's init-parameters): it closes it.
        Builder ownedNonceStore(NonceStore store) {
            this.store = Objects.requireNonNull(store, "store");
            this.storeOwned = true;
            return this;
        }

        /** Told of every acceptance and refusal. */
        public Builder listener(SignatureListener listener) {
            this.listener = Objects.requireNonNull(listener, "listener");
            return this;
        }

        /** The clock that times are checked against (default the system clock). */
        public Builder clock(Clock clock) {
            this.clock = Objects.requireNonNull(clock, "clock");
            return this;
        }

        /** @throws IllegalStateException when both a store and a capacity for an own store were given */
        public SignatureCheck build() {
            if (store != null && capacityGiven) {
                throw new IllegalStateException("a nonce capacity is for the check's own store, but a store was given");
            }
            return new SignatureCheck(this);
        }

        private static int inRange(String what, int value, int min, int max) {
            if (value < min || value > max) {
                throw new IllegalArgumentException(what + " must be from " + min + " to " + max + ", not " + value);
            }
            return value;
        }
    }

    public int windowSeconds() {
        return windowSeconds;
    }

    public int clockSkewSeconds() {
        return clockSkewSeconds;
    }

    public int maxBodyBytes() {
        return maxBodyBytes;
    }

    /**
     * Prepares the nonce store ({@link NonceStore#prepare}), so that a store that cannot serve
     * fails at start rather than at the first request.
     *
     * @throws IOException when the store cannot serve; its message says what to do
     */
    public void prepare() throws IOException {
        store.prepare();
    }

    /** Decides about {@code request} at the check's clock's current time. */
    public Verdict check(InboundRequest request) {
        return check(request, clock.millis());
    }

    /**
     * Decides about {@code request} at {@code nowMillis} (milliseconds since the epoch): the one
     * reading of the clock that the time and the nonce are decided on; pass the current time (a
     * nonce store forgets nonces by its own clock). Reads the request's body stream, if any.
     *
     * @throws NullPointerException when {@code request} is null
     */
    public Verdict check(InboundRequest request, long nowMillis) {
        final Verdict verdict = decide(Objects.requireNonNull(request, "request"), nowMillis);
        if (verdict.accepted()) {
            tellListener(() -> listener.accepted(verdict.keyLabel()));
        } else {
            refusals.refused(request.method(), request.requestUri(), verdict.refusal(), nowMillis);
            tellListener(() -> listener.refused(verdict.refusal()));
        }
        return verdict;
    }

    /**
     * The refusal of a forward, include, async or error dispatch of a request that no check
     * verified: a servlet adapter mapped for those dispatches answers with it.
     */
    public Verdict refuseUnverifiedDispatch(String method, String requestUri) {
        refusals.refused(method, requestUri, Refusal.UNVERIFIED_DISPATCH, clock.millis());
        tellListener(() -> listener.refused(Refusal.UNVERIFIED_DISPATCH));
        return refused(Refusal.UNVERIFIED_DISPATCH);
    }

    /**
     * Writes the count of the refusals not yet logged, and closes the nonce store it made itself,
     * if any; a given store is the giver's.
     */
    @Override
    public void close() {
        refusals.flush();
        if (ownsStore && store instanceof AutoCloseable) {
            try {
                ((AutoCloseable) store).close();
            } catch (Exception e) {
                LOG.log(Level.WARNING, "closing the nonce store failed: " + e);
            }
        }
    }

    @Override
    public String toString() {
        return "SignatureCheck[keys=" + verifier.keyLabels() + ", window=" + windowSeconds + "s, skew=" + clockSkewSeconds
                + "s, maxBodyBytes=" + maxBodyBytes + ", store=" + store + "]";
    }

    // ---- The decision -------------------------------------------------------------------------

    private Verdict decide(InboundRequest request, long nowMillis) {
        final byte[] body;
        try {
            body = BodyReader.read(request.body(), request.declaredLength(), maxBodyBytes);
        } catch (BodyReader.TooLarge e) {
            return refused(Refusal.BODY_TOO_LARGE);
        } catch (IOException e) {
            return refused(Refusal.BODY_UNREADABLE);
        }
        if (request.declaredLength() > body.length) return refused(Refusal.BODY_READ_EARLY);
        if (request.contentTypes().size() > 1 || request.contentEncodings().size() > 1) {
            return refused(Refusal.REPEATED_HEADER);
        }
        final String contentType = request.contentTypes().isEmpty() ? null : request.contentTypes().get(0);
        final String contentEncoding =
                request.contentEncodings().isEmpty() ? null : request.contentEncodings().get(0);
        if (!NormalForm.isNormalPath(request.requestUri())) return refused(Refusal.PATH_NOT_NORMAL);
        final String query = request.query();
        final boolean form = isForm(contentType);
        final Verification verification;
        if (form) {
            if (query != null && !query.isEmpty()) return refused(Refusal.QUERY_BESIDE_FORM);
            if (!isAscii(body)) return refused(Refusal.NOT_ASCII);
            verification = verifier.verification(body);
        } else {
            if (query == null) return refused(Refusal.NO_SIGNED_TEXT);
            if (!NormalForm.isNormalQuery(query)) {
                return refused(query.chars().allMatch(c -> c < 0x80) ? Refusal.QUERY_NOT_NORMAL : Refusal.NOT_ASCII);
            }
            verification = verifier.verification(query); // the query's chars, as the bytes that came
        }
        if (!verification.verified()) return refused(refusalFor(verification.failure().orElseThrow()));
        final String keyLabel = verification.keyLabel().orElseThrow();
        final List<SignedPair> pairs = verification.pairs().orElseThrow();
        final RequestBinding binding = RequestBinding.of(pairs);
        if (binding == null) return refused(Refusal.BINDING);
        if (!binding.methodIs(request.method())) return refused(Refusal.METHOD);
        if (!binding.pathIs(request.requestUri())) return refused(Refusal.PATH);
        if (!binding.contentTypeIs(contentType)) return refused(Refusal.CONTENT_TYPE);
        if (!binding.contentEncodingIs(contentEncoding)) return refused(Refusal.CONTENT_ENCODING);
        if (Math.abs(nowMillis - binding.timeMillis()) > windowSeconds * 1000L) {
            return timeRefusal(binding.nonce(), keyLabel, nowMillis);
        }
        final Refusal bodyRefusal = checkBody(form, body, binding);
        if (bodyRefusal != null) return refused(bodyRefusal);
        final long expiresAtMillis = binding.timeMillis() + (windowSeconds + (long) clockSkewSeconds) * 1000L;
        try {
            if (!store.firstUse(binding.nonce(), binding.timeMillis(), expiresAtMillis)) return refused(Refusal.REPLAY);
        } catch (IOException | RuntimeException e) {
            refusals.storeFailed(e);
            return refused(Refusal.NONCE_STORE);
        }
        return Verdict.accepted(keyLabel, binding.own(), !form, body);
    }

    // A form body is itself the signed text; any other body must be the one whose hash is bound.
    private static Refusal checkBody(boolean form, byte[] body, RequestBinding binding) {
        if (form) return binding.hasBodyHash() ? Refusal.BODY_HASH : null;
        if (!binding.hasBodyHash()) return body.length == 0 ? null : Refusal.UNSIGNED_BODY;
        return binding.bodyHashMatches(body) ? null : Refusal.BODY_HASH;
    }

    private static Refusal refusalFor(Verification.Failure failure) {
        switch (failure) {
            case NOT_ASCII: return Refusal.NOT_ASCII;
            case NO_SIGNATURE: return Refusal.NO_SIGNATURE;
            case NOT_NORMAL_FORM: return Refusal.NOT_NORMAL_FORM;
            case NOT_STRICT_FORM: return Refusal.NOT_STRICT_FORM;
            default: return Refusal.SIGNATURE_MISMATCH;
        }
    }

    // ---- Answers ------------------------------------------------------------------------------

    private static Verdict refused(Refusal refusal) {
        final Map<String, String> headers = new LinkedHashMap<>();
        final byte[] body;
        switch (refusal.status()) {
            case 401:
                body = UNAUTHORIZED;
                headers.put("WWW-Authenticate", "RuxoSignature");
                break;
            case 413:
                body = TOO_LARGE;
                // The rest of the body is never read: the connection cannot carry another request.
                headers.put("Connection", "close");
                break;
            default:
                body = UNAVAILABLE;
        }
        headers.put("Cache-Control", "no-store");
        headers.put("Content-Type", "text/plain;charset=US-ASCII");
        return Verdict.refused(refusal, headers, body);
    }

    // A refusal for time alone, with the server's time signed for the refused request's nonce
    // under the key that verified it.
    private Verdict timeRefusal(String nonce, String keyLabel, long nowMillis) {
        final Verdict plain = refused(Refusal.TIME);
        final Map<String, String> headers = new LinkedHashMap<>(plain.responseHeaders());
        headers.put(REFUSAL_HEADER, TIME_REFUSAL);
        headers.put("Date", HTTP_DATE.format(Instant.ofEpochMilli(nowMillis)));
        final String proof = RequestBinding.NONCE + "=" + nonce + "&" + RequestBinding.SERVER_TIME + "="
                + Math.floorDiv(nowMillis, 1000L) + "&" + RequestBinding.WINDOW + "=" + windowSeconds + "&"
                + RequestBinding.CLOCK_SKEW + "=" + clockSkewSeconds;
        headers.put(TIME_PROOF_HEADER,
                new String(verifier.signWith(keyLabel, ascii(proof)), StandardCharsets.US_ASCII));
        return Verdict.refused(Refusal.TIME, headers, plain.responseBody());
    }

    // ---- Helpers ------------------------------------------------------------------------------

    private void tellListener(Runnable call) {
        try {
            call.run();
        } catch (RuntimeException e) {
            LOG.log(Level.WARNING, "the signature listener threw; the decision stands: " + e);
        }
    }

    private static boolean isForm(String contentType) {
        if (contentType == null) return false;
        final int semicolon = contentType.indexOf(';');
        final String type = semicolon < 0 ? contentType : contentType.substring(0, semicolon);
        return type.trim().toLowerCase(Locale.ROOT).equals(FORM_TYPE);
    }

    private static boolean isAscii(byte[] text) {
        for (byte b : text) {
            if (b < 0) return false;
        }
        return true;
    }

    private static byte[] ascii(String s) {
        return s.getBytes(StandardCharsets.US_ASCII);
    }
}
