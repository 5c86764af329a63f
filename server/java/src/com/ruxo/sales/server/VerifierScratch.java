package com.ruxo.sales.server;

import java.security.DigestException;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;

/**
 * One thread's working memory for a verifier: an MD5 instance, the spans of the string being
 * verified and room for its canonical string, reused from call to call so that verifying a
 * request of ordinary size allocates nothing. Arrays grown for a large request are dropped after
 * it, so that a thread keeps at most about {@value #KEPT_BYTES} bytes of text and {@value
 * #KEPT_PAIRS} pairs' spans. No key byte is ever stored here.
 */
final class VerifierScratch {
    static final int KEPT_BYTES = 1 << 16;
    static final int KEPT_PAIRS = 1 << 12;

    final MessageDigest md5;
    final byte[] digest = new byte[16];
    StrictForm.Spans spans = new StrictForm.Spans();
    private byte[] canonical = new byte[512];

    VerifierScratch() {
        try {
            md5 = MessageDigest.getInstance("MD5");
        } catch (NoSuchAlgorithmException e) {
            throw new IllegalStateException("every Java platform provides MD5", e);
        }
    }

    /** Room for a canonical string of `length` bytes (kept only up to KEPT_BYTES). */
    byte[] canonical(int length) {
        if (canonical.length >= length) return canonical;
        final byte[] grown = new byte[Math.max(length, 2 * canonical.length)];
        if (grown.length <= KEPT_BYTES) canonical = grown;
        return grown;
    }

    /** MD5(text[0, length) + key) into digest. */
    void digest(byte[] text, int length, byte[] key) {
        md5.update(text, 0, length);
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
