package com.ruxo.sales.server.nonce;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.security.InvalidKeyException;
import java.security.NoSuchAlgorithmException;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.IdentityHashMap;
import java.util.List;
import java.util.Map;
import java.util.Objects;
import javax.crypto.Mac;
import javax.crypto.spec.SecretKeySpec;

/**
 * A {@link NonceStore} over several others (say, a {@link JdbcNonceStore} on each of several
 * PostgreSQL servers), each nonce kept in one of them: the fleet's first uses spread over the
 * shards, and so does their cost.
 *
 * <p><b>Which shard.</b> A nonce's shard is chosen by a keyed hash of it: the first 8 bytes of its
 * HMAC-SHA256 under the hash key, mapped to a shard by jump consistent hashing, so that no one who
 * lacks the key can aim nonces at one shard. Every server that shares the shards must list the
 * same shards (the same tables on the same databases) in the same order, with the same hash key,
 * or a nonce recorded on one server's choice of shard is looked for in another on the next.
 *
 * <p><b>A shard that fails</b> fails only the nonces it keeps: their calls throw its IOException
 * (the filter answers 503) while the nonces of the other shards pass. It guarantees what its
 * shards guarantee ({@link NonceStore}): each nonce's first use is decided by one shard.
 *
 * <p><b>Adding a shard.</b> Jump consistent hashing moves, when a shard is appended, only the
 * nonces that the new shard takes over, about 1 in the new number of shards. A store made by
 * {@link #growing} records a moved nonce in its old shard and in its new one, and answers a first
 * use only when it is one in both, so that servers on the old layout and on the new one agree
 * while the new layout takes over (docs/nonce-store.md, "Adding a shard", gives the steps).
 *
 * <p>The hash key is copied and never shown; it need not be secret from the servers, but an
 * outsider who knew it could send many nonces to one shard. Thread-safe. {@link #prepare}
 * prepares each shard, and {@link #close}
 * closes each shard that is {@link AutoCloseable}: close the sharded store, or its shards, when
 * the application stops.
 */
public final class ShardedNonceStore implements NonceStore, AutoCloseable {
    /** The shortest hash key accepted, in bytes. */
    public static final int MIN_HASH_KEY_BYTES = 16;
    /** The longest hash key accepted, in bytes: HMAC-SHA256's block. */
    public static final int MAX_HASH_KEY_BYTES = 64;

    private static final String HMAC = "HmacSHA256";

    private final List<NonceStore> shards;
    private final int previousShards;
    private final SecretKeySpec hashKey;
    private final ThreadLocal<Mac> macs;

    /**
     * A store over {@code shards}, each nonce in the one chosen by its hash under {@code hashKey}.
     *
     * @param shards one or more distinct stores, in the order every server lists them
     * @param hashKey {@value #MIN_HASH_KEY_BYTES} to {@value #MAX_HASH_KEY_BYTES} bytes, the same
     *     on every server (e.g. 32 bytes from {@code SecureRandom}, kept with the server's
     *     settings); copied
     * @throws NullPointerException when an argument or a shard is null
     * @throws IllegalArgumentException when there is no shard, a shard is listed twice, or the
     *     key's length is out of range
     */
    public ShardedNonceStore(List<? extends NonceStore> shards, byte[] hashKey) {
        this(shards, Objects.requireNonNull(shards, "shards").size(), hashKey);
    }

    private ShardedNonceStore(List<? extends NonceStore> shards, int previousShards, byte[] hashKey) {
        final List<NonceStore> copy = new ArrayList<>(shards);
        final Map<NonceStore, Boolean> seen = new IdentityHashMap<>();
        for (NonceStore shard : copy) {
            Objects.requireNonNull(shard, "a shard");
            if (seen.put(shard, Boolean.TRUE) != null) throw new IllegalArgumentException("a shard is listed twice");
        }
        if (copy.isEmpty()) throw new IllegalArgumentException("there must be at least one shard");
        Objects.requireNonNull(hashKey, "hashKey");
        if (hashKey.length < MIN_HASH_KEY_BYTES || hashKey.length > MAX_HASH_KEY_BYTES) {
            throw new IllegalArgumentException("the hash key must be " + MIN_HASH_KEY_BYTES + " to "
                    + MAX_HASH_KEY_BYTES + " bytes, not " + hashKey.length);
        }
        this.shards = Collections.unmodifiableList(copy);
        this.previousShards = previousShards;
        final byte[] key = hashKey.clone();
        try {
            this.hashKey = new SecretKeySpec(key, HMAC);
        } finally {
            Arrays.fill(key, (byte) 0);
        }
        newMac(); // fails here, not on a call, when the platform lacks HMAC-SHA256
        this.macs = ThreadLocal.withInitial(this::newMac);
    }

    /**
     * A store that is taking new shards into use: {@code shards} are the old ones, in their order,
     * followed by the new ones. A nonce that the new shards take over is recorded in the shard
     * that the first {@code previousShardCount} shards give it too (see the class comment).
     *
     * @param shards the old shards, in their order, then the new ones
     * @param previousShardCount how many of them are old
     * @param hashKey the hash key, as the constructor takes it
     * @return the growing store
     * @throws IllegalArgumentException when {@code previousShardCount} is not at least 1 and less
     *     than the number of shards, or as the constructor
     */
    public static ShardedNonceStore growing(List<? extends NonceStore> shards, int previousShardCount,
            byte[] hashKey) {
        if (previousShardCount < 1 || previousShardCount >= Objects.requireNonNull(shards, "shards").size()) {
            throw new IllegalArgumentException("the previous shard count must be at least 1 and less than the "
                    + shards.size() + " shards");
        }
        return new ShardedNonceStore(shards, previousShardCount, hashKey);
    }

    /**
     * The shards.
     *
     * @return an unmodifiable list, in order
     */
    public List<NonceStore> shards() {
        return shards;
    }

    /**
     * The index in {@link #shards} of the shard that decides {@code nonce}'s first use (for a
     * nonce that a growing store moves, the new one; its old one is consulted first).
     *
     * @param nonce a request's nonce
     * @return the shard's index
     * @throws NullPointerException when {@code nonce} is null
     */
    public int shardOf(String nonce) {
        return jump(hash(Objects.requireNonNull(nonce, "nonce")), shards.size());
    }

    /**
     * {@inheritDoc}
     *
     * <p>Asks the nonce's shard; for a nonce that a growing store moves, its old shard first and,
     * when that one records it, its new shard.
     *
     * @throws IOException as the shard that keeps the nonce throws it
     * @throws NullPointerException when {@code nonce} is null
     */
    @Override
    public boolean firstUse(String nonce, long expiresAtMillis) throws IOException {
        return decide(nonce, (shard, n) -> shard.firstUse(n, expiresAtMillis));
    }

    /**
     * {@inheritDoc}
     *
     * <p>As {@link #firstUse(String, long)}, giving each shard the signed time, so that each keeps
     * its nonces by the longest retention of the servers that share it.
     */
    @Override
    public boolean firstUse(String nonce, long signedAtMillis, long expiresAtMillis) throws IOException {
        return decide(nonce, (shard, n) -> shard.firstUse(n, signedAtMillis, expiresAtMillis));
    }

    /** One shard's answer for a nonce. */
    private interface ShardCall {
        boolean firstUse(NonceStore shard, String nonce) throws IOException;
    }

    /** Asks the nonce's shard; for a nonce that a growing store moves, its old shard first. */
    private boolean decide(String nonce, ShardCall call) throws IOException {
        final long hash = hash(Objects.requireNonNull(nonce, "nonce"));
        final int shard = jump(hash, shards.size());
        if (previousShards != shards.size()) {
            final int before = jump(hash, previousShards);
            if (before != shard && !call.firstUse(shards.get(before), nonce)) return false;
        }
        return call.firstUse(shards.get(shard), nonce);
    }

    /**
     * Prepares every shard.
     *
     * @throws IOException when a shard cannot serve: the first such shard's failure, naming it,
     *     with the others' as suppressed exceptions
     */
    @Override
    public void prepare() throws IOException {
        IOException failure = null;
        for (int i = 0; i < shards.size(); ++i) {
            try {
                shards.get(i).prepare();
            } catch (IOException e) {
                final IOException named = new IOException("shard " + i + " (" + shards.get(i) + "): " + e.getMessage(), e);
                if (failure == null) failure = named; else failure.addSuppressed(named);
            }
        }
        if (failure != null) throw failure;
    }

    /**
     * Closes every shard that is {@link AutoCloseable}, each even when one before it fails.
     *
     * @throws IOException when a shard's close failed: the first failure, naming the shard, with
     *     the others' as suppressed exceptions
     */
    @Override
    public void close() throws IOException {
        StoreClosing.closeAll(shards, i -> "shard " + i + " (" + shards.get(i) + ")");
    }

    @Override
    public String toString() {
        return "ShardedNonceStore[shards=" + shards
                + (previousShards != shards.size() ? ", growing from " + previousShards : "") + "]";
    }

    // ---- Hashing -----------------------------------------------------------------------------

    private Mac newMac() {
        try {
            final Mac mac = Mac.getInstance(HMAC);
            mac.init(hashKey);
            return mac;
        } catch (NoSuchAlgorithmException | InvalidKeyException e) {
            throw new IllegalStateException("every Java platform has " + HMAC, e);
        }
    }

    /** The first 8 bytes of the nonce's HMAC, big-endian. */
    private long hash(String nonce) {
        final byte[] digest = macs.get().doFinal(nonce.getBytes(StandardCharsets.UTF_8));
        long hash = 0;
        for (int i = 0; i < 8; ++i) hash = hash << 8 | (digest[i] & 0xff);
        return hash;
    }

    /**
     * Jump consistent hashing: a bucket in [0, buckets) for {@code key}, such
     * that going from n to n + 1 buckets moves only keys into the new bucket, about 1 in n + 1.
     */
    static int jump(long key, int buckets) {
        long bucket = -1;
        long next = 0;
        while (next < buckets) {
            bucket = next;
            key = key * 2862933555777941757L + 1;
            next = (long) ((bucket + 1) * ((double) (1L << 31) / (double) ((key >>> 33) + 1)));
        }
        return (int) bucket;
    }
}
