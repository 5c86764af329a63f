package com.ruxo.sales.server.check;

import java.util.logging.Level;
import java.util.logging.Logger;

/**
 * The log lines of a check's refusals, at a bounded rate: per reason, at most {@value
 * #LINES_PER_SECOND} lines in each second, the first always; the refusals past them are counted,
 * and one summary line gives their count once the second is over (written by the next refusal of
 * any reason, or by {@link #flush}). So a flood of refusals (a nonce store that is away while
 * requests keep coming, a client that replays in a loop) writes a few lines a second for each
 * reason instead of one for every request, and every refusal is still counted in the log.
 *
 * <p>A refusal's line gives the method, the path and the reason (a failing nonce store's at
 * WARNING, the rest at INFO); for a nonce store's failure, its latest message. Never the query,
 * the body, a signature or a key. Times are the check's milliseconds. Thread-safe.
 */
final class RefusalLog {
    /** The most lines a reason writes in one second, its summary aside. */
    static final int LINES_PER_SECOND = 3;

    private static final long SECOND_MILLIS = 1000;
    private static final Refusal[] REASONS = Refusal.values();

    private final Logger log;
    private final Reason[] reasons = new Reason[REASONS.length];
    /** The latest failure of the nonce store, for the lines of its 503s. */
    private volatile String storeFailure = "";

    /** One reason's current second: its lines, and the refusals it did not write. */
    private static final class Reason {
        long secondStartedAt = Long.MIN_VALUE;
        int lines;
        /** Refusals not written in the current second; read without the lock to skip quiet reasons. */
        volatile long unwritten;
    }

    RefusalLog(Logger log) {
        this.log = log;
        for (int i = 0; i < reasons.length; ++i) reasons[i] = new Reason();
    }

    /** The nonce store failed with {@code failure}: the lines of the 503s that follow name it. */
    void storeFailed(Throwable failure) {
        storeFailure = String.valueOf(failure);
    }

    /** Logs the refusal of {@code method} {@code requestUri} at {@code nowMillis}, or counts it. */
    void refused(String method, String requestUri, Refusal refusal, long nowMillis) {
        final Level level = levelOf(refusal);
        if (!log.isLoggable(level)) return;
        summarizeEnded(nowMillis, refusal);
        final Reason reason = reasons[refusal.ordinal()];
        final String summary;
        final boolean write;
        synchronized (reason) {
            summary = rollOver(reason, refusal, nowMillis);
            write = reason.lines < LINES_PER_SECOND;
            if (write) ++reason.lines; else ++reason.unwritten;
        }
        if (summary != null) log.log(level, summary);
        if (write) {
            log.log(level, "refused " + printable(method, 16) + " " + printable(requestUri, 200) + " ("
                    + refusal.status() + "): " + refusal.reason() + detail(refusal));
        }
    }

    /** Writes the summary of every reason that counted refusals it did not write. */
    void flush() {
        for (Refusal refusal : REASONS) {
            final Reason reason = reasons[refusal.ordinal()];
            if (reason.unwritten == 0) continue;
            final String summary;
            synchronized (reason) {
                summary = summary(reason, refusal);
                reason.unwritten = 0;
            }
            if (summary != null) log.log(levelOf(refusal), summary);
        }
    }

    /** Writes the summaries of the other reasons whose second is over. */
    private void summarizeEnded(long nowMillis, Refusal current) {
        for (Refusal refusal : REASONS) {
            if (refusal == current) continue;
            final Reason reason = reasons[refusal.ordinal()];
            if (reason.unwritten == 0) continue;
            final String summary;
            synchronized (reason) {
                if (nowMillis - reason.secondStartedAt < SECOND_MILLIS) continue;
                summary = rollOver(reason, refusal, nowMillis);
            }
            if (summary != null) log.log(levelOf(refusal), summary);
        }
    }

    /** Starts a new second when the current one is over; returns the old one's summary, if any. Under the lock. */
    private String rollOver(Reason reason, Refusal refusal, long nowMillis) {
        if (reason.secondStartedAt != Long.MIN_VALUE && nowMillis - reason.secondStartedAt < SECOND_MILLIS
                && nowMillis >= reason.secondStartedAt) {
            return null;
        }
        final String summary = summary(reason, refusal);
        reason.secondStartedAt = nowMillis;
        reason.lines = 0;
        reason.unwritten = 0;
        return summary;
    }

    /** Under the lock. */
    private String summary(Reason reason, Refusal refusal) {
        if (reason.unwritten == 0) return null;
        return reason.unwritten + " more refusals (" + refusal.status() + "): " + refusal.reason() + detail(refusal)
                + "; not logged one by one, as more than " + LINES_PER_SECOND + " came in a second";
    }

    private String detail(Refusal refusal) {
        return refusal == Refusal.NONCE_STORE ? " (" + storeFailure + ")" : "";
    }

    private static Level levelOf(Refusal refusal) {
        return refusal == Refusal.NONCE_STORE ? Level.WARNING : Level.INFO;
    }

    /** Printable ASCII, other chars as "?", cut after {@code max} chars. */
    static String printable(String s, int max) {
        if (s == null) return "-";
        final StringBuilder out = new StringBuilder(Math.min(s.length(), max) + 3);
        for (int i = 0; i < s.length() && i < max; ++i) {
            final char c = s.charAt(i);
            out.append(c >= 0x20 && c < 0x7F ? c : '?');
        }
        if (s.length() > max) out.append("...");
        return out.toString();
    }
}
