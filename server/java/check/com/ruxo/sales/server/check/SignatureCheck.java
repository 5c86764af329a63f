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
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.Objects;
import java.util.Optional;
import java.util.function.IntPredicate;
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
 * <p><b>Memory.</b> A body's buffer grows as its bytes arrive (none before the first, then 8 KiB,
 * doubling), never from its Content-Length alone, and every growth comes out of one budget for
 * the bytes that all requests buffer at once, {@code maxBufferedBytes} (64 MiB, or a quarter of
 * the JVM's largest heap if that is less). A request whose body would pass it is refused with 503 {@link
 * Refusal#BUFFERS_FULL} and {@code Retry-After: 1}, and read no further. A refusal gives its bytes
 * back at once; an acceptance holds its body's bytes until its {@link Verdict} is closed, which
 * the servlet filter does when the request ends (a verdict dropped unclosed gives them back once
 * the garbage collector has cleared it). So the bodies buffered at any moment take at most {@code
 * maxBufferedBytes} of heap.
 *
 * <p><b>Checks, in this order</b>; the first that fails refuses the request:
 *
 * <ol>
 *   <li>the body could be read to its end, and as many bytes remained as the request declared
 *       (fewer means that something before the check consumed it);
 *   <li>at most one Content-Type, one Content-Encoding and one Host header; the path and the query
 *       are in normal form (docs/protocol.md);
 *   <li>the signed text is pure ASCII and verifies strictly ({@link SignatureVerifier}), under any
 *       key of the verifier's ring; one that a retired key verifies instead is refused for that
 *       ({@link Refusal#RETIRED_KEY}, with {@code Ruxo-Refusal: key});
 *   <li>the bound {@code ruxo_method} is the request's method and {@code ruxo_path} its raw
 *       request URI, byte for byte; {@code ruxo_host} is one of the service's names ({@link
 *       Builder#hosts}, else the request's own authority), and may be missing only when the
 *       check accepts an unbound host; {@code ruxo_content_type} and {@code
 *       ruxo_content_encoding} are its Content-Type and Content-Encoding headers (absent when not
 *       bound), the type byte for byte but for the case of the charset's value, and when the
 *       request says how the server decodes the body ({@link
 *       InboundRequest.Builder#characterEncoding}) a signed charset is that one, the codings
 *       without regard to case; {@code ruxo_headers} names every header the check requires, and
 *       each header it names is present once with the value whose hash it binds;
 *   <li>{@code ruxo_time} is within the window of the check's clock (5 minutes either way by
 *       default);
 *   <li>a request signed in its query has no body, or an empty one, or the one whose SHA-256 it
 *       binds in {@code ruxo_body_sha256}; a signed form body binds no hash;
 *   <li>{@code ruxo_nonce} is used for the first time ({@link NonceStore#firstUse}), recorded until
 *       the request's time plus the window plus the clock skew. Only a request that passed every
 *       other check uses up its nonce.
 * </ol>
 *
 * The time and the nonce are decided on one reading of the clock.
 *
 * <p><b>Refusals</b> are 401 with a fixed short body, 413 for a body over the limit, and 503 when
 * the buffer budget is spent or the nonce store fails (the check then fails closed), with {@code
 * Retry-After: 1}. A refusal for time alone carries {@code Ruxo-Refusal: time}, the server's time in {@code Date}, and in
 * {@code Ruxo-Time} the proof of the server's time, window and skew, bound to the request's nonce
 * and signed under the key that verified it (its format is the wire format's). Refusals log to the
 * {@code java.util.logging} logger {@value #LOGGER_NAME}, one line each at INFO (a failing nonce
 * store at WARNING, with the store's failure): the method, the path and the reason; never the
 * query, the body, a signature or a key. At most 3 lines a second are written for each reason, the
 * first always; the rest are counted, and a line gives their count once the second is over (or
 * when the check is closed). A {@link SignatureListener} is told of every decision. docs/filter.md
 * lists the refusals and the statuses they get.
 *
 * <p>Thread-safe: one instance serves every request.
 */
public final class SignatureCheck implements AutoCloseable {
    /** The logger that refusals go to (the filter's name, which logging configurations use). */
    public static final String LOGGER_NAME = "com.ruxo.sales.server.servlet.SignatureFilter";
    /** The window of a check whose builder sets none, in seconds. */
    public static final int DEFAULT_WINDOW_SECONDS = 300;
    /** The clock skew of a check whose builder sets none, in seconds. */
    public static final int DEFAULT_CLOCK_SKEW_SECONDS = 60;
    /** The body limit of a check whose builder sets none: 1 MiB. */
    public static final int DEFAULT_MAX_BODY_BYTES = 1 << 20;
    /** The largest window, in seconds: a day. */
    public static final int MAX_WINDOW_SECONDS = 86_400;
    /** The largest clock skew, in seconds: a day. */
    public static final int MAX_CLOCK_SKEW_SECONDS = 86_400;
    /** The largest body limit: leaves room for one more byte than the limit in a Java array. */
    public static final int MAX_BODY_LIMIT = Integer.MAX_VALUE - 16;
    /** The buffer budget when the JVM's largest heap is 256 MiB or more. */
    public static final long DEFAULT_MAX_BUFFERED_BYTES = 64L << 20;

    private static final Logger LOG = Logger.getLogger(LOGGER_NAME);
    private static final String FORM_TYPE = "application/x-www-form-urlencoded";
    private static final DateTimeFormatter HTTP_DATE =
            DateTimeFormatter.ofPattern("EEE, dd MMM yyyy HH:mm:ss 'GMT'", Locale.US).withZone(ZoneOffset.UTC);
    private static final byte[] UNAUTHORIZED = ascii("refused\n");
    private static final byte[] TOO_LARGE = ascii("too large\n");
    private static final byte[] UNAVAILABLE = ascii("unavailable\n");

    /** The header that says why a request was refused, sent with a refusal for time alone or for a retired key. */
    public static final String REFUSAL_HEADER = "Ruxo-Refusal";
    /** The value of {@link #REFUSAL_HEADER} for a refusal for time alone. */
    public static final String TIME_REFUSAL = "time";
    /** The value of {@link #REFUSAL_HEADER} for a refusal for a retired key. */
    public static final String KEY_REFUSAL = "key";
    /** The header of a refusal for time alone that holds the signed proof of the server's time. */
    public static final String TIME_PROOF_HEADER = "Ruxo-Time";

    private final SignatureVerifier verifier;
    /** Null when no key is retired. */
    private final SignatureVerifier retired;
    /** The service's names, lower case; empty when the request's own authority is the name. */
    private final List<String> hosts;
    private final boolean acceptUnboundHost;
    private final List<String> requiredHeaders;
    private final NonceStore store;
    private final boolean ownsStore;
    private final int windowSeconds;
    private final int clockSkewSeconds;
    private final int maxBodyBytes;
    private final BufferBudget budget;
    private final SignatureListener listener;
    private final Clock clock;
    private final RefusalLog refusals = new RefusalLog(LOG);

    private SignatureCheck(Builder b) {
        this.verifier = b.verifier;
        this.retired = b.retired;
        this.hosts = b.hosts;
        this.acceptUnboundHost = b.acceptUnboundHost;
        this.requiredHeaders = b.requiredHeaders;
        this.ownsStore = b.store == null || b.storeOwned;
        // The check's own store forgets nonces by the check's clock.
        this.store = b.store != null ? b.store : new InMemoryNonceStore(b.nonceCapacity, b.clock::millis);
        this.windowSeconds = b.windowSeconds;
        this.clockSkewSeconds = b.clockSkewSeconds;
        this.maxBodyBytes = b.maxBodyBytes;
        this.budget = new BufferBudget(b.maxBufferedBytes);
        this.listener = b.listener;
        this.clock = b.clock;
    }

    /**
     * A check with the verifier's keys and, unless the builder is given another store, an
     * in-memory nonce store of its own (for a single server).
     *
     * @param verifier the keys that requests must be signed with
     * @return a builder with every other setting at its default
     * @throws NullPointerException when {@code verifier} is null
     */
    public static Builder builder(SignatureVerifier verifier) {
        return new Builder(Objects.requireNonNull(verifier, "verifier"));
    }

    /**
     * A check with the keys of {@code ring} (newest first): a request verifies under any of them,
     * and its verdict names the label of the one that matched.
     *
     * @param ring the labelled keys, newest first
     * @return a builder with every other setting at its default
     * @throws NullPointerException when {@code ring} is null
     */
    public static Builder builder(KeyRing ring) {
        return new Builder(new SignatureVerifier(Objects.requireNonNull(ring, "ring")));
    }

    /**
     * The check that named settings configure: how the signature filter reads its init-parameters
     * (javax and jakarta alike), and a way for any server to read the same settings from its own
     * configuration. A name not in this table is refused.
     *
     * <table>
     *   <caption>settings</caption>
     *   <tr><th>name</th><th>meaning</th><th>default</th></tr>
     *   <tr><td>keyFile</td><td>the file of the 28 key bytes; this or keyFiles is needed</td><td>none</td></tr>
     *   <tr><td>keyFiles</td><td>several labelled key files, newest first: {@code label=path}
     *       entries separated by commas or line breaks</td><td>none</td></tr>
     *   <tr><td>windowSeconds</td><td>1 to 86400</td><td>300</td></tr>
     *   <tr><td>clockSkewSeconds</td><td>0 to 86400</td><td>60</td></tr>
     *   <tr><td>maxBodyBytes</td><td>0 to 2147483631</td><td>1048576</td></tr>
     *   <tr><td>maxBufferedBytes</td><td>the most bytes all requests may buffer at once ({@link
     *       Builder#maxBufferedBytes}), 1 or more</td><td>{@link #defaultMaxBufferedBytes}: 64 MiB,
     *       or a quarter of the largest heap if less</td></tr>
     *   <tr><td>nonceCapacity</td><td>the check's own in-memory store's capacity</td><td>250000</td></tr>
     *   <tr><td>nonceDataSource</td><td>the JNDI name of a {@code DataSource}: the check then
     *       records nonces in a {@link com.ruxo.sales.server.nonce.JdbcNonceStore} on it</td><td>none</td></tr>
     *   <tr><td>nonceTable</td><td>that store's table</td><td>{@value
     *       com.ruxo.sales.server.nonce.JdbcNonceStore#DEFAULT_TABLE}</td></tr>
     *   <tr><td>listener</td><td>the binary name of a {@link SignatureListener} class with a public
     *       no-argument constructor, loaded with {@code loader}; the check makes one instance</td><td>none</td></tr>
     *   <tr><td>hosts</td><td>the service's names ({@link Builder#hosts}), separated by commas or
     *       line breaks</td><td>the request's own authority</td></tr>
     *   <tr><td>acceptUnboundHost</td><td>{@code true} or {@code false} ({@link
     *       Builder#acceptUnboundHost})</td><td>false</td></tr>
     *   <tr><td>requiredHeaders</td><td>header names every request binds ({@link
     *       Builder#requiredHeaders}), separated by commas or line breaks</td><td>none</td></tr>
     *   <tr><td>retiredKeyFiles</td><td>retired keys ({@link Builder#retiredKeys}), as keyFiles:
     *       {@code label=path} entries</td><td>none</td></tr>
     * </table>
     *
     * <p>The check owns the nonce store it makes: its {@link #close} closes it. Call {@link
     * #prepare} before serving, and close the check if that fails.
     *
     * @param settings the settings by name, e.g. a filter's init-parameters
     * @param loader the class loader that the listener class is loaded with (a web application's);
     *     null for the one that loaded this class
     * @return a new check, its store not yet prepared
     * @throws IllegalArgumentException for an unknown or malformed setting; a missing key file; a
     *     key file that cannot be read or holds no valid key (the message never shows a key byte);
     *     two settings that exclude each other (keyFile and keyFiles, nonceCapacity and
     *     nonceDataSource, nonceTable without nonceDataSource); a listener class that cannot be
     *     loaded, is no {@link SignatureListener} or cannot be made; a data source that cannot be
     *     looked up; a host or required header name that is malformed; a retired key that is
     *     also a key of the ring
     */
    public static SignatureCheck fromSettings(Map<String, String> settings, ClassLoader loader) {
        return FilterInitParameters.read(Objects.requireNonNull(settings, "settings"), loader);
    }

    /** The settings of a {@link SignatureCheck}; not thread-safe. */
    public static final class Builder {
        private final SignatureVerifier verifier;
        private SignatureVerifier retired;
        private List<String> hosts = List.of();
        private boolean acceptUnboundHost;
        private List<String> requiredHeaders = List.of();
        private NonceStore store;
        private boolean storeOwned;
        private int nonceCapacity = InMemoryNonceStore.DEFAULT_CAPACITY;
        private boolean capacityGiven;
        private int windowSeconds = DEFAULT_WINDOW_SECONDS;
        private int clockSkewSeconds = DEFAULT_CLOCK_SKEW_SECONDS;
        private int maxBodyBytes = DEFAULT_MAX_BODY_BYTES;
        private long maxBufferedBytes = defaultMaxBufferedBytes();
        private SignatureListener listener = new SignatureListener() {};
        private Clock clock = Clock.systemUTC();

        private Builder(SignatureVerifier verifier) {
            this.verifier = verifier;
        }

        /**
         * The names the service answers to, each {@code host} or {@code host:port} (the port only
         * where clients name it, i.e. not 80 for http nor 443 for https; an IPv6 address in its
         * brackets), compared with a request's {@code ruxo_host} after lower-casing. Without them
         * the one name is the request's own authority (its Host header), which a client that
         * replays a request to another service can send as it likes: give the names, including
         * the public ones that a proxy in front of the service rewrites, wherever several
         * services share a key. Replaces any names given before.
         *
         * @param names the names, one or more
         * @return this builder
         * @throws IllegalArgumentException when none is given, or one is empty or holds a
         *     character that no host name or port holds
         * @throws NullPointerException when a name is null
         */
        public Builder hosts(String... names) {
            this.hosts = names("host", names, SignatureCheck::isHostChar);
            return this;
        }

        /**
         * Whether a request that binds no {@code ruxo_host} is checked without it (default false:
         * it is refused for {@link Refusal#HOST}), for a migration while apps from before the host
         * was bound are still about. A request that binds another host is refused either way.
         *
         * @param accept true to check a request without {@code ruxo_host} as if it bound none
         * @return this builder
         */
        public Builder acceptUnboundHost(boolean accept) {
            this.acceptUnboundHost = accept;
            return this;
        }

        /**
         * Headers that every request must bind in {@code ruxo_headers} (names compared without
         * regard to case), e.g. {@code Authorization}: a request that does not is refused for
         * {@link Refusal#REQUIRED_HEADER}. Replaces any names given before.
         *
         * @param names the header names, one or more
         * @return this builder
         * @throws IllegalArgumentException when none is given, or one is not an HTTP token
         * @throws NullPointerException when a name is null
         */
        public Builder requiredHeaders(String... names) {
            this.requiredHeaders = names("header name", names, SignatureCheck::isTokenChar);
            return this;
        }

        /**
         * Keys that are never accepted again, each with its label: a request that one of them
         * verifies (and no key of the check's ring) is refused for {@link Refusal#RETIRED_KEY},
         * with {@code Ruxo-Refusal: key}, and the listener is given the retired key's label.
         *
         * @param retiredKeys the retired keys, each with its label
         * @return this builder
         * @throws IllegalArgumentException when a key of {@code retiredKeys} is also a key of the
         *     check's ring (the message names both labels, never a key byte)
         * @throws NullPointerException when {@code retiredKeys} is null
         */
        public Builder retiredKeys(KeyRing retiredKeys) {
            final SignatureVerifier candidate = new SignatureVerifier(Objects.requireNonNull(retiredKeys, "retiredKeys"));
            final byte[] probe = ascii("ruxo_retired_key_probe=1");
            for (String label : candidate.keyLabels()) {
                final Optional<String> also = verifier.verify(candidate.signWith(label, probe)).keyLabel();
                if (also.isPresent()) {
                    throw new IllegalArgumentException("the retired key labelled " + label
                            + " is the key labelled " + also.get() + " of the ring, which accepts it");
                }
            }
            this.retired = candidate;
            return this;
        }

        /**
         * The store that records nonces, in place of the check's own in-memory one.
         *
         * @param store e.g. one shared by a fleet; the check never closes it
         * @return this builder
         */
        public Builder nonceStore(NonceStore store) {
            this.store = Objects.requireNonNull(store, "store");
            this.storeOwned = false;
            return this;
        }

        /**
         * The capacity of the check's own in-memory store (default {@value
         * InMemoryNonceStore#DEFAULT_CAPACITY}), when no store is given.
         *
         * @param capacity how many unexpired nonces it holds at most
         * @return this builder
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
         * @param seconds the window
         * @return this builder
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
         * @param seconds the skew
         * @return this builder
         * @throws IllegalArgumentException unless 0 to {@value SignatureCheck#MAX_CLOCK_SKEW_SECONDS}
         */
        public Builder clockSkewSeconds(int seconds) {
            this.clockSkewSeconds = inRange("the clock skew", seconds, 0, MAX_CLOCK_SKEW_SECONDS);
            return this;
        }

        /**
         * The longest body read, in bytes (default 1 MiB).
         *
         * @param bytes the limit; a longer body is refused with 413
         * @return this builder
         * @throws IllegalArgumentException unless 0 to {@value SignatureCheck#MAX_BODY_LIMIT}
         */
        public Builder maxBodyBytes(int bytes) {
            this.maxBodyBytes = inRange("the body limit", bytes, 0, MAX_BODY_LIMIT);
            return this;
        }

        /**
         * The most bytes that all requests may buffer at once (default {@link
         * SignatureCheck#defaultMaxBufferedBytes()}); a body that would pass it is refused with
         * {@link Refusal#BUFFERS_FULL}. Give at least {@code maxBodyBytes}, or the longest bodies
         * are never accepted.
         *
         * @param bytes the budget in bytes, 1 or more
         * @return this builder
         * @throws IllegalArgumentException unless positive
         */
        public Builder maxBufferedBytes(long bytes) {
            if (bytes < 1) throw new IllegalArgumentException("the buffer budget must be positive, not " + bytes);
            this.maxBufferedBytes = bytes;
            return this;
        }

        // A store the check made for itself (from a filter's init-parameters): it closes it.
        Builder ownedNonceStore(NonceStore store) {
            this.store = Objects.requireNonNull(store, "store");
            this.storeOwned = true;
            return this;
        }

        /**
         * The listener told of every acceptance and refusal (default none).
         *
         * @param listener a thread-safe listener
         * @return this builder
         */
        public Builder listener(SignatureListener listener) {
            this.listener = Objects.requireNonNull(listener, "listener");
            return this;
        }

        /**
         * The clock that times are checked against (default the system clock).
         *
         * @param clock the clock, whose millis() the check reads
         * @return this builder
         */
        public Builder clock(Clock clock) {
            this.clock = Objects.requireNonNull(clock, "clock");
            return this;
        }

        /**
         * The check of these settings.
         *
         * @return a new check
         * @throws IllegalStateException when both a store and a capacity for an own store were given
         */
        public SignatureCheck build() {
            if (store != null && capacityGiven) {
                throw new IllegalStateException("a nonce capacity is for the check's own store, but a store was given");
            }
            return new SignatureCheck(this);
        }

        // The names, lower case, distinct, each non-empty and of allowed chars only.
        private static List<String> names(String what, String[] names, IntPredicate allowed) {
            if (names.length == 0) throw new IllegalArgumentException("give at least one " + what);
            final List<String> out = new ArrayList<>();
            for (String name : names) {
                final String lower = Objects.requireNonNull(name, what).trim().toLowerCase(Locale.ROOT);
                if (lower.isEmpty() || !lower.chars().allMatch(allowed)) {
                    throw new IllegalArgumentException("\"" + RefusalLog.printable(name, 80) + "\" is no " + what);
                }
                if (!out.contains(lower)) out.add(lower);
            }
            return List.copyOf(out);
        }

        private static int inRange(String what, int value, int min, int max) {
            if (value < min || value > max) {
                throw new IllegalArgumentException(what + " must be from " + min + " to " + max + ", not " + value);
            }
            return value;
        }
    }

    /**
     * How far a request's time may be from the check's clock.
     *
     * @return the window in seconds
     */
    public int windowSeconds() {
        return windowSeconds;
    }

    /**
     * How much the clocks of the servers sharing its nonce store may differ.
     *
     * @return the skew in seconds
     */
    public int clockSkewSeconds() {
        return clockSkewSeconds;
    }

    /**
     * The longest body read.
     *
     * @return the limit in bytes
     */
    public int maxBodyBytes() {
        return maxBodyBytes;
    }

    /**
     * The most bytes that all requests may buffer at once.
     *
     * @return the buffer budget in bytes
     */
    public long maxBufferedBytes() {
        return budget.max();
    }

    /**
     * The bytes that requests buffer now: bodies being read, and those of acceptances whose
     * verdict is not yet closed (for a gauge).
     *
     * @return the bytes held of the buffer budget
     */
    public long bufferedBytes() {
        return budget.used();
    }

    /**
     * The default buffer budget: {@value #DEFAULT_MAX_BUFFERED_BYTES} bytes (64 MiB), or a
     * quarter of this JVM's largest heap ({@code Runtime.maxMemory()}) if that is less.
     *
     * @return the default budget in bytes, at least 1
     */
    public static long defaultMaxBufferedBytes() {
        return Math.max(1, Math.min(DEFAULT_MAX_BUFFERED_BYTES, Runtime.getRuntime().maxMemory() / 4));
    }

    /**
     * The service's names.
     *
     * @return an unmodifiable list of the names, lower case; empty when each request's own
     *     authority is its name
     */
    public List<String> hosts() {
        return hosts;
    }

    /**
     * The headers every request must bind.
     *
     * @return an unmodifiable list of their names, lower case; empty when none
     */
    public List<String> requiredHeaders() {
        return requiredHeaders;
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

    /**
     * Decides about {@code request} at the check's clock's current time.
     *
     * @param request the request as it arrived; its body stream, if any, is read
     * @return the acceptance or the refusal
     * @throws NullPointerException when {@code request} is null
     */
    public Verdict check(InboundRequest request) {
        return check(request, clock.millis());
    }

    /**
     * Decides about {@code request} at {@code nowMillis} (milliseconds since the epoch): the one
     * reading of the clock that the time and the nonce are decided on; pass the current time (a
     * nonce store forgets nonces by its own clock). Reads the request's body stream, if any.
     *
     * @param request the request as it arrived
     * @param nowMillis the current time, in milliseconds since the epoch
     * @return the acceptance or the refusal
     * @throws NullPointerException when {@code request} is null
     */
    public Verdict check(InboundRequest request, long nowMillis) {
        Objects.requireNonNull(request, "request");
        final BufferBudget.Lease lease = budget.lease();
        Verdict decided = null;
        try {
            decided = decide(request, nowMillis, lease);
        } finally {
            // Only an acceptance keeps its body's bytes, until it is closed.
            if (decided == null || !decided.accepted()) lease.close();
        }
        final Verdict verdict = decided;
        if (verdict.accepted()) {
            final String keyLabel = verdict.acceptance().keyLabel();
            tellListener(() -> listener.accepted(keyLabel));
        } else {
            final Verdict.Rejection rejection = verdict.rejection();
            refusals.refused(request.method(), request.requestUri(), rejection.refusal(), nowMillis);
            tellListener(() -> listener.refused(rejection.refusal(), rejection.keyLabel()));
        }
        return verdict;
    }

    /**
     * The refusal of a forward, include, async or error dispatch of a request that no check
     * verified: a servlet adapter mapped for those dispatches answers with it. It is logged, and
     * the listener told, as every refusal is.
     *
     * @param method the request's method, for the log line
     * @param requestUri the dispatch's request URI, for the log line
     * @return the refusal to answer with
     */
    public Verdict.Rejection refuseUnverifiedDispatch(String method, String requestUri) {
        refusals.refused(method, requestUri, Refusal.UNVERIFIED_DISPATCH, clock.millis());
        tellListener(() -> listener.refused(Refusal.UNVERIFIED_DISPATCH, null));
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
        return "SignatureCheck[keys=" + verifier.keyLabels()
                + (retired == null ? "" : ", retiredKeys=" + retired.keyLabels())
                + ", hosts=" + (hosts.isEmpty() ? "(the request's own)" : hosts)
                + (acceptUnboundHost ? ", acceptUnboundHost" : "")
                + (requiredHeaders.isEmpty() ? "" : ", requiredHeaders=" + requiredHeaders)
                + ", window=" + windowSeconds + "s, skew=" + clockSkewSeconds
                + "s, maxBodyBytes=" + maxBodyBytes + ", maxBufferedBytes=" + budget.max() + ", store=" + store + "]";
    }

    // ---- The decision -------------------------------------------------------------------------

    private Verdict decide(InboundRequest request, long nowMillis, BufferBudget.Lease lease) {
        final byte[] body;
        try {
            body = BodyReader.read(request.body(), request.declaredLength(), maxBodyBytes, lease);
        } catch (BodyReader.BuffersFull e) {
            return refused(Refusal.BUFFERS_FULL);
        } catch (BodyReader.TooLarge e) {
            return refused(Refusal.BODY_TOO_LARGE);
        } catch (IOException e) {
            return refused(Refusal.BODY_UNREADABLE);
        }
        if (request.declaredLength() > body.length) return refused(Refusal.BODY_READ_EARLY);
        if (request.contentTypes().size() > 1 || request.contentEncodings().size() > 1
                || request.headers("host").size() > 1) {
            return refused(Refusal.REPEATED_HEADER);
        }
        final String contentType = request.contentTypes().isEmpty() ? null : request.contentTypes().get(0);
        final String contentEncoding =
                request.contentEncodings().isEmpty() ? null : request.contentEncodings().get(0);
        if (!NormalForm.isNormalPath(request.requestUri())) return refused(Refusal.PATH_NOT_NORMAL);
        final String query = request.query();
        final boolean form = isForm(contentType);
        final byte[] signedText;
        if (form) {
            if (query != null && !query.isEmpty()) return refused(Refusal.QUERY_BESIDE_FORM);
            if (!isAscii(body)) return refused(Refusal.NOT_ASCII);
            signedText = body;
        } else {
            if (query == null) return refused(Refusal.NO_SIGNED_TEXT);
            if (!NormalForm.isNormalQuery(query)) {
                return refused(query.chars().allMatch(c -> c < 0x80) ? Refusal.QUERY_NOT_NORMAL : Refusal.NOT_ASCII);
            }
            signedText = ascii(query); // the query's chars, as the bytes that came
        }
        final Verification verification = verifier.verify(signedText);
        if (!verification.verified()) return refusedVerification(verification.failure().orElseThrow(), signedText);
        final String keyLabel = verification.keyLabel().orElseThrow();
        final List<SignedPair> pairs = verification.pairs().orElseThrow();
        final RequestBinding binding = RequestBinding.of(pairs);
        if (binding == null) return refused(Refusal.BINDING, keyLabel);
        if (!binding.methodIs(request.method())) return refused(Refusal.METHOD, keyLabel);
        if (!binding.pathIs(request.requestUri())) return refused(Refusal.PATH, keyLabel);
        if (!hostIsThisService(binding, request)) return refused(Refusal.HOST, keyLabel);
        if (!binding.contentTypeIs(contentType)
                || (request.characterEncodingKnown() && !binding.charsetReadAs(request.characterEncoding()))) {
            return refused(Refusal.CONTENT_TYPE, keyLabel);
        }
        if (!binding.contentEncodingIs(contentEncoding)) return refused(Refusal.CONTENT_ENCODING, keyLabel);
        if (!binding.headerNames().containsAll(requiredHeaders)) return refused(Refusal.REQUIRED_HEADER, keyLabel);
        if (!binding.headersMatch(request)) return refused(Refusal.HEADERS, keyLabel);
        if (Math.abs(nowMillis - binding.timeMillis()) > windowSeconds * 1000L) {
            return timeRefusal(binding.nonce(), keyLabel, nowMillis);
        }
        final Refusal bodyRefusal = checkBody(form, body, binding);
        if (bodyRefusal != null) return refused(bodyRefusal, keyLabel);
        final long expiresAtMillis = binding.timeMillis() + (windowSeconds + (long) clockSkewSeconds) * 1000L;
        try {
            if (!store.firstUse(binding.nonce(), binding.timeMillis(), expiresAtMillis)) {
                return refused(Refusal.REPLAY, keyLabel);
            }
        } catch (IOException | RuntimeException e) {
            refusals.storeFailed(e);
            return refused(Refusal.NONCE_STORE, keyLabel);
        }
        return new Verdict.Acceptance(keyLabel, binding.own(), !form, body, lease);
    }

    // A form body is itself the signed text; any other body must be the one whose hash is bound.
    private static Refusal checkBody(boolean form, byte[] body, RequestBinding binding) {
        if (form) return binding.hasBodyHash() ? Refusal.BODY_HASH : null;
        if (!binding.hasBodyHash()) return body.length == 0 ? null : Refusal.UNSIGNED_BODY;
        return binding.bodyHashMatches(body) ? null : Refusal.BODY_HASH;
    }

    // The bound host is one of the service's names, or the request's own authority when it has
    // none set; a request that binds none passes only when that is accepted.
    private boolean hostIsThisService(RequestBinding binding, InboundRequest request) {
        if (!binding.hasHost()) return acceptUnboundHost;
        if (!hosts.isEmpty()) return binding.hostIsOneOf(hosts);
        final String own = request.authority() != null ? request.authority()
                : request.headers("host").isEmpty() ? null : request.headers("host").get(0);
        return own != null && binding.hostIsOneOf(List.of(own.trim().toLowerCase(Locale.ROOT)));
    }

    // The refusal of a text that no key of the ring verified: for a retired key that verifies it,
    // RETIRED_KEY with that key's label.
    private Verdict refusedVerification(Verification.Failure failure, byte[] signedText) {
        switch (failure) {
            case NOT_ASCII: return refused(Refusal.NOT_ASCII);
            case NO_SIGNATURE: return refused(Refusal.NO_SIGNATURE);
            case NOT_NORMAL_FORM: return refused(Refusal.NOT_NORMAL_FORM);
            case NOT_STRICT_FORM: return refused(Refusal.NOT_STRICT_FORM);
            default:
                final Optional<String> retiredKey =
                        retired == null ? Optional.empty() : retired.verify(signedText).keyLabel();
                return retiredKey.isPresent()
                        ? refused(Refusal.RETIRED_KEY, retiredKey.get())
                        : refused(Refusal.SIGNATURE_MISMATCH);
        }
    }

    private static boolean isHostChar(int c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~'
                || c == ':' || c == '[' || c == ']';
    }

    private static boolean isTokenChar(int c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || "!#$%&'*+-.^_`|~".indexOf(c) >= 0;
    }

    // ---- Answers ------------------------------------------------------------------------------

    private static Verdict.Rejection refused(Refusal refusal) {
        return refused(refusal, null);
    }

    // A refusal; keyLabel names the key that verified the request's signature (null: none did).
    private static Verdict.Rejection refused(Refusal refusal, String keyLabel) {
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
                // Both 503s are the server's state, not the request's: the same request may pass
                // a moment later.
                headers.put("Retry-After", "1");
                if (refusal == Refusal.BUFFERS_FULL) headers.put("Connection", "close");
        }
        if (refusal == Refusal.RETIRED_KEY) headers.put(REFUSAL_HEADER, KEY_REFUSAL);
        headers.put("Cache-Control", "no-store");
        headers.put("Content-Type", "text/plain;charset=US-ASCII");
        return new Verdict.Rejection(refusal, keyLabel, headers, body);
    }

    // A refusal for time alone, with the server's time signed for the refused request's nonce
    // under the key that verified it.
    private Verdict.Rejection timeRefusal(String nonce, String keyLabel, long nowMillis) {
        final Verdict.Rejection plain = refused(Refusal.TIME, keyLabel);
        final Map<String, String> headers = new LinkedHashMap<>(plain.headers());
        headers.put(REFUSAL_HEADER, TIME_REFUSAL);
        headers.put("Date", HTTP_DATE.format(Instant.ofEpochMilli(nowMillis)));
        final String proof = RequestBinding.NONCE + "=" + nonce + "&" + RequestBinding.SERVER_TIME + "="
                + Math.floorDiv(nowMillis, 1000L) + "&" + RequestBinding.WINDOW + "=" + windowSeconds + "&"
                + RequestBinding.CLOCK_SKEW + "=" + clockSkewSeconds;
        headers.put(TIME_PROOF_HEADER,
                new String(verifier.signWith(keyLabel, ascii(proof)), StandardCharsets.US_ASCII));
        return new Verdict.Rejection(Refusal.TIME, keyLabel, headers, plain.body());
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
