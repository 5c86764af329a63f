package com.ruxo.sales.server;

import java.security.DigestException;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;

/**
 * The working memory of one call of a verifier: an MD5 instance, the spans of the string being
 * verified and a chunk through which its canonical string is digested.
 *
 * <p>Between calls a thread keeps the MD5 instance, the chunk and the spans' arrays, so that
 * verifying a request of ordinary size allocates little and digests with no provider lookup. They
 * are kept in an {@code Object[]} that holds objects of the JDK's own classes alone (arrays, and
 * an MD5 instance only when the JDK provides it), never in an object of this library: a pooled
 * request thread outlives a web application that is undeployed, and anything of the
 * application's classes left on it would keep the application's class loader, and every class it
 * loaded, from being collected. Spans grown for a large request are dropped after it, so that a
 * thread keeps those of at most {@value #KEPT_PAIRS} pairs. No key byte is ever stored here, but
 * the MD5 instance takes the key in and the digest holds the signature until the next call.
 */
final class VerifierScratch {
    static final int KEPT_PAIRS = 1 << 12;

    // The slots of a thread's kept memory.
    private static final int MD5 = 0;
    private static final int DIGEST = 1;
    private static final int GIVEN = 2;
    private static final int CHUNK = 3;
    private static final int START = 4;
    private static final int EQUALS = 5;
    private static final int SORTED = 6;

    final MessageDigest md5;
    final byte[] digest;
    // The 16 bytes that a signature's hex digits spell.
    final byte[] given;
    // Where the canonical string's segments are gathered for the digest, a chunk at a time.
    final byte[] chunk;
    final StrictForm.Spans spans;
    // The index, in its verifier's ring, of the key that verified the last string.
    int keyIndex;

    private final Object[] kept;

    private VerifierScratch(Object[] kept) {
        this.kept = kept;
        if (kept[MD5] != null) {
            md5 = (MessageDigest) kept[MD5];
            md5.reset(); // a no-op unless an earlier call was cut short by an error
        } else {
            md5 = newMd5();
            if (isTheJdks(md5)) kept[MD5] = md5;
        }
        digest = (byte[]) kept[DIGEST];
        given = (byte[]) kept[GIVEN];
        chunk = (byte[]) kept[CHUNK];
        spans = new StrictForm.Spans((int[]) kept[START], (int[]) kept[EQUALS], (long[]) kept[SORTED]);
    }

    /**
     * The working memory for one call on this thread, made from what the thread keeps in
     * `perThread`; hand it back with {@link #release()} when the call is done.
     */
    static VerifierScratch take(ThreadLocal<Object[]> perThread) {
        Object[] kept = perThread.get();
        if (kept == null) {
            final StrictForm.Spans spans = new StrictForm.Spans();
            // In the order of the slots: MD5 (taken on first use), DIGEST, GIVEN, CHUNK, START,
            // EQUALS, SORTED.
            kept = new Object[] {
                null, new byte[16], new byte[16], new byte[4096], spans.start, spans.equals, spans.sorted
            };
            perThread.set(kept);
        }
        return new VerifierScratch(kept);
    }

    /**
     * Keeps the spans' arrays for the thread's next call, unless a large request grew them past
     * what a thread keeps.
     */
    void release() {
        // Most calls grow nothing, and then write nothing to the long-lived array.
        if (spans.start != kept[START] && spans.start.length <= KEPT_PAIRS) {
            kept[START] = spans.start;
            kept[EQUALS] = spans.equals;
        }
        if (spans.sorted != kept[SORTED] && spans.sorted.length <= KEPT_PAIRS) kept[SORTED] = spans.sorted;
    }

    /**
     * Appends the key to what md5 (this scratch's own, or a copy of its state) has taken in, and
     * finishes that digest into digest.
     */
    void finishDigest(MessageDigest md5, byte[] key) {
        md5.update(key);
        try {
            md5.digest(digest, 0, digest.length);
        } catch (DigestException e) {
            throw new IllegalStateException("MD5 writes 16 bytes", e);
        }
    }

    private static MessageDigest newMd5() {
        try {
            return MessageDigest.getInstance("MD5");
        } catch (NoSuchAlgorithmException e) {
            throw new IllegalStateException("every Java platform provides MD5", e);
        }
    }

    // Whether the digest comes from a provider of the JDK's own (loaded by the boot or the platform
    // class loader), so that keeping it keeps no application's classes: a provider that an
    // application installed is asked afresh on each call.
    private static boolean isTheJdks(MessageDigest md5) {
        final ClassLoader provider = md5.getProvider().getClass().getClassLoader();
        final ClassLoader digest = md5.getClass().getClassLoader();
        return isTheJdks(provider) && isTheJdks(digest);
    }

    private static boolean isTheJdks(ClassLoader loader) {
        return loader == null || loader == ClassLoader.getPlatformClassLoader();
    }
}
