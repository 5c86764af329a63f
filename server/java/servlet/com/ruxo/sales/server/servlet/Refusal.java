package com.ruxo.sales.server.servlet;

import com.ruxo.sales.server.SignatureVerifier;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import javax.servlet.http.HttpServletResponse;

/**
 * Why the signature filter refused a request: the status it answers with and the reason it logs.
 * The response body is fixed per status and says nothing about the reason; only a refusal for time
 * alone says so, in the {@code Ruxo-Refusal: time} header, next to the server's time in {@code
 * Date} and its signed proof in {@code Ruxo-Time} ({@link #timeProof}), so that a client can
 * correct its clock and, when that is safe, retry.
 */
enum Refusal {
    BODY_TOO_LARGE(HttpServletResponse.SC_REQUEST_ENTITY_TOO_LARGE, "the body is longer than the limit"),
    BODY_UNREADABLE(HttpServletResponse.SC_UNAUTHORIZED, "the body could not be read to its end"),
    NO_SIGNED_TEXT(HttpServletResponse.SC_UNAUTHORIZED, "there is no query and no form body to verify"),
    QUERY_BESIDE_FORM(HttpServletResponse.SC_UNAUTHORIZED, "a query came with a signed form body"),
    NOT_ASCII(HttpServletResponse.SC_UNAUTHORIZED, "the signed text is not pure ASCII"),
    SIGNATURE(HttpServletResponse.SC_UNAUTHORIZED, "the signature does not verify strictly"),
    BINDING(HttpServletResponse.SC_UNAUTHORIZED, "a bound parameter is missing or malformed"),
    METHOD(HttpServletResponse.SC_UNAUTHORIZED, "it was signed for another method"),
    PATH(HttpServletResponse.SC_UNAUTHORIZED, "it was signed for another path"),
    CONTENT_TYPE(HttpServletResponse.SC_UNAUTHORIZED, "it was signed for another Content-Type"),
    CONTENT_ENCODING(HttpServletResponse.SC_UNAUTHORIZED, "it was signed for another Content-Encoding"),
    TIME(HttpServletResponse.SC_UNAUTHORIZED, "its time is outside the window"),
    UNSIGNED_BODY(HttpServletResponse.SC_UNAUTHORIZED, "it has a body but binds no body hash"),
    BODY_HASH(HttpServletResponse.SC_UNAUTHORIZED, "the body is not the one whose hash is bound"),
    REPLAY(HttpServletResponse.SC_UNAUTHORIZED, "its nonce was used before"),
    NONCE_STORE(HttpServletResponse.SC_SERVICE_UNAVAILABLE, "the nonce store failed");

    /** The header of a refusal for time alone, and its value. */
    static final String REFUSAL_HEADER = "Ruxo-Refusal";
    static final String TIME_REFUSAL = "time";
    /** The header of a time refusal's signed proof. */
    static final String TIME_PROOF_HEADER = "Ruxo-Time";

    private static final byte[] UNAUTHORIZED = ascii("refused\n");
    private static final byte[] TOO_LARGE = ascii("too large\n");
    private static final byte[] UNAVAILABLE = ascii("unavailable\n");

    final int status;
    final String reason;

    Refusal(int status, String reason) {
        this.status = status;
        this.reason = reason;
    }

    /**
     * The proof of a time refusal of the request with {@code nonce}, signed by {@code verifier}:
     * {@code ruxo_nonce=N&ruxo_server_time=T&ruxo_window=W&ruxo_clock_skew=M&SIGN=<32 hex>}, with
     * T the server's time {@code nowMillis} in whole seconds (floor), W the window and M the clock
     * skew in seconds, all decimal.
     */
    static String timeProof(
            SignatureVerifier verifier, String nonce, long nowMillis, long windowSeconds,
            long clockSkewSeconds) {
        final String text = "ruxo_nonce=" + nonce + "&ruxo_server_time=" + Math.floorDiv(nowMillis, 1000L)
                + "&ruxo_window=" + windowSeconds + "&ruxo_clock_skew=" + clockSkewSeconds;
        return new String(verifier.sign(ascii(text)), StandardCharsets.US_ASCII);
    }

    /**
     * Writes the refusal as the whole response; for a time refusal, {@code nowMillis} goes in Date
     * and {@code timeProof} in Ruxo-Time.
     */
    void send(HttpServletResponse response, long nowMillis, String timeProof) throws IOException {
        response.setStatus(status);
        final byte[] body;
        switch (status) {
            case HttpServletResponse.SC_UNAUTHORIZED:
                body = UNAUTHORIZED;
                response.setHeader("WWW-Authenticate", "RuxoSignature");
                break;
            case HttpServletResponse.SC_REQUEST_ENTITY_TOO_LARGE:
                body = TOO_LARGE;
                // The rest of the body is never read: the connection cannot carry another request.
                response.setHeader("Connection", "close");
                break;
            default:
                body = UNAVAILABLE;
        }
        if (this == TIME) {
            response.setHeader(REFUSAL_HEADER, TIME_REFUSAL);
            response.setDateHeader("Date", nowMillis);
            response.setHeader(TIME_PROOF_HEADER, timeProof);
        }
        response.setHeader("Cache-Control", "no-store");
        response.setContentType("text/plain;charset=US-ASCII");
        response.setContentLength(body.length);
        response.getOutputStream().write(body);
    }

    private static byte[] ascii(String s) {
        return s.getBytes(StandardCharsets.US_ASCII);
    }
}
