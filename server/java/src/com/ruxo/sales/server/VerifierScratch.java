package com.ruxo.sales.server;

import java.security.DigestException;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;

/**
 * One thread's working memory for a verifier: an MD5 instance, the spans of the string being
 * verified and a chunk through which its canonical string is digested, reused from call to call
 * so that verifying a request of ordinary size allocates nothing. Spans grown for a large request
 * are dropped after it, so that a thread keeps those of at most {@value #KEPT_PAIRS} pairs. No
 * key byte is ever stored here, but the MD5 instance takes the key in and its digest holds the
 * signature until the next call.
 */
final class VerifierScratch {
    static final int KEPT_PAIRS = 1 << 12;

    final MessageDigest md5;
    final byte[] digest = new byte[16];
    // The 16 bytes that a signature's hex digits spell.
    final byte[] given = new byte[16];
    // Where the canonical string's segments are gathered for the digest, a chunk at a time.
    final byte[] chunk = new byte[4096];
    StrictForm.Spans spans = new StrictForm.Spans();
    // The index, in its verifier's ring, of the key that verified the last string.
    int keyIndex;

    VerifierScratch() {
        try {
            md5 = MessageDigest.getInstance("MD5");
        } catch (NoSuchAlgorithmException e) {
            throw new IllegalStateException("every Java platform provides MD5", e);
        }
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

    /** Drops arrays that a large request grew past what a thread keeps. */
    void trim() {
        if (spans.start.length > KEPT_PAIRS || spans.sorted.length > KEPT_PAIRS) {
            spans = new StrictForm.Spans();
        }
    }
}
