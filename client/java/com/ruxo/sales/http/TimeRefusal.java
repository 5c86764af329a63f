package com.ruxo.sales.http;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.security.MessageDigest;
import java.util.List;
import okhttp3.Response;

/**
 * A server's refusal of one attempt for its time alone, authenticated: a 401 with {@code
 * Ruxo-Refusal: time} and exactly one header
 *
 * <pre>
 * Ruxo-Time: ruxo_nonce=N&amp;ruxo_server_time=T&amp;ruxo_window=W&amp;ruxo_clock_skew=M&amp;SIGN=S
 * </pre>
 *
 * where N is the attempt's nonce, T the server's time in whole seconds, W its window and M the
 * most its fleet's clocks may differ (decimal, no sign, no leading zero), and the whole value is
 * what the library returns for the part before {@code &SIGN=}: only a server holding the key can
 * write it, and only for the attempt it answers. T must have 1 to 12 digits, so that times stamped
 * from it fit the filter's format.
 */
final class TimeRefusal {
    static final String REFUSAL_HEADER = "Ruxo-Refusal";
    static final String TIME_REFUSAL = "time";
    /** The value of {@link #REFUSAL_HEADER} on a refusal of the build's key as retired. */
    static final String KEY_REFUSAL = "key";
    static final String PROOF_HEADER = "Ruxo-Time";

    /** Signs a parameter string as the library does (params, "&SIGN=", 32 hex digits). */
    interface Signer {
        String sign(String params) throws IOException;
    }

    private static final String SIGN_MARKER = "&SIGN=";
    private static final int MAX_SECONDS_DIGITS = 12;
    /** Windows and skews longer than 31 years are not settings: at most 9 digits. */
    private static final int MAX_SETTING_DIGITS = 9;

    private final long serverSeconds;
    private final long windowSeconds;
    private final long clockSkewSeconds;

    private TimeRefusal(long serverSeconds, long windowSeconds, long clockSkewSeconds) {
        this.serverSeconds = serverSeconds;
        this.windowSeconds = windowSeconds;
        this.clockSkewSeconds = clockSkewSeconds;
    }

    /**
     * The authenticated time refusal that {@code response} is for the attempt signed with {@code
     * nonce}, or null when it is none (another answer, a refusal without a valid proof, or a proof
     * for another attempt).
     *
     * @throws IOException when {@code signer} cannot sign
     */
    static TimeRefusal of(Response response, String nonce, Signer signer) throws IOException {
        if (response.code() != 401) return null;
        final List<String> refusals = response.headers(REFUSAL_HEADER);
        final List<String> proofs = response.headers(PROOF_HEADER);
        if (refusals.size() != 1 || !TIME_REFUSAL.equals(refusals.get(0)) || proofs.size() != 1) {
            return null;
        }
        final String proof = proofs.get(0);
        final Cursor c = new Cursor(proof);
        if (!c.take(BoundParameters.NONCE + "=" + nonce + "&" + BoundParameters.SERVER_TIME + "=")) return null;
        final long server = c.number(MAX_SECONDS_DIGITS);
        if (server <= 0 || !c.take("&" + BoundParameters.WINDOW + "=")) return null;
        final long window = c.number(MAX_SETTING_DIGITS);
        if (window <= 0 || !c.take("&" + BoundParameters.CLOCK_SKEW + "=")) return null;
        final long skew = c.number(MAX_SETTING_DIGITS);
        final int signed = c.at;
        if (skew < 0 || !c.take(SIGN_MARKER) || proof.length() != c.at + 32) return null;
        final String expected = signer.sign(proof.substring(0, signed));
        final boolean authentic =
                expected != null
                        && MessageDigest.isEqual(
                                expected.getBytes(StandardCharsets.US_ASCII),
                                proof.getBytes(StandardCharsets.US_ASCII));
        return authentic ? new TimeRefusal(server, window, skew) : null;
    }

    /**
     * The offset to add to the phone's clock, read at {@code receivedAtMillis} when the refusal
     * arrived: the server's time (the middle of its second) minus the phone's.
     */
    long offsetMillis(long receivedAtMillis) {
        return serverSeconds * 1000 + 500 - receivedAtMillis;
    }

    /**
     * True when the refusal proves that no server sharing the refusing one's settings could have
     * accepted any copy of the attempt stamped {@code stampedSeconds} while it was on its way
     * ({@code elapsedMillis} from sending it to this answer): its time was then further from every
     * such server's clock than the window. Only then is a retry safe for any method.
     */
    boolean provesNoCopyAccepted(long stampedSeconds, long elapsedMillis) {
        return Math.abs(serverSeconds - stampedSeconds) * 1000
                > (windowSeconds + clockSkewSeconds + 1) * 1000 + elapsedMillis;
    }

    // Reads the proof from left to right.
    private static final class Cursor {
        final String s;
        int at;

        Cursor(String s) {
            this.s = s;
        }

        boolean take(String expected) {
            if (!s.startsWith(expected, at)) return false;
            at += expected.length();
            return true;
        }

        // Decimal digits without a leading zero, at most maxDigits of them; -1 when none.
        long number(int maxDigits) {
            final int start = at;
            while (at < s.length() && at - start <= maxDigits && s.charAt(at) >= '0' && s.charAt(at) <= '9') ++at;
            final int digits = at - start;
            if (digits == 0 || digits > maxDigits || (digits > 1 && s.charAt(start) == '0')) return -1;
            return Long.parseLong(s.substring(start, at));
        }
    }
}
