package com.ruxo.sales.server.check;

/**
 * Why a signed request was refused: the status it is answered with and the reason that is logged
 * and handed to a {@link SignatureListener}. The response says nothing about the reason: its body
 * is fixed per status, and only a refusal for time alone ({@link #TIME}) and one for a retired key
 * ({@link #RETIRED_KEY}) say so.
 */
public enum Refusal {
    /** The body is longer than the limit; it is read no further and the connection closes. */
    BODY_TOO_LARGE(413, "the body is longer than the limit"),
    /** The body could not be read to its end (the client stopped sending, or a read failed). */
    BODY_UNREADABLE(401, "the body could not be read to its end"),
    /**
     * Fewer body bytes remained than the request declared: something before the filter (another
     * filter, or a framework reading parameters) consumed the body. Put the filter first.
     */
    BODY_READ_EARLY(401, "the body was read before the filter ran; the filter must come first"),
    /** Neither a query nor a form body to verify. */
    NO_SIGNED_TEXT(401, "there is no query and no form body to verify"),
    /** A query beside a signed form body, which would go unsigned. */
    QUERY_BESIDE_FORM(401, "a query came with a signed form body"),
    /** More than one Content-Type, Content-Encoding or Host header. */
    REPEATED_HEADER(401, "it has more than one Content-Type, Content-Encoding or Host header"),
    /** The path is not in normal form (see docs/protocol.md). */
    PATH_NOT_NORMAL(401, "its path is not in normal form"),
    /** The query is not in normal form (see docs/protocol.md). */
    QUERY_NOT_NORMAL(401, "its query is not in normal form"),
    /** The signed text is not pure ASCII. */
    NOT_ASCII(401, "the signature does not verify: not ASCII"),
    /** The signed text has no SIGN. */
    NO_SIGNATURE(401, "the signature does not verify: no SIGN"),
    /** The signed text is not in normal form. */
    NOT_NORMAL_FORM(401, "the signature does not verify: not normal form"),
    /** The signed text is not in the strict form. */
    NOT_STRICT_FORM(401, "the signature does not verify: not the strict form"),
    /**
     * No key of the ring signed it, but a retired key did. It carries {@code Ruxo-Refusal: key},
     * so that the app can tell its user to update; the listener is given the retired key's label.
     */
    RETIRED_KEY(401, "it was signed with a retired key"),
    /** The signature matches no key of the ring. */
    SIGNATURE_MISMATCH(401, "the signature does not verify: the signature does not match"),
    /** A bound parameter (ruxo_method, ruxo_path, ruxo_time, ruxo_nonce...) is missing or malformed. */
    BINDING(401, "a bound parameter is missing or malformed"),
    /** It was signed for another method. */
    METHOD(401, "it was signed for another method"),
    /** It was signed for another path. */
    PATH(401, "it was signed for another path"),
    /** Its {@code ruxo_host} is missing or names none of the service's names. */
    HOST(401, "it was not signed for this host"),
    /** Its Content-Type is not the one signed. */
    CONTENT_TYPE(401, "its Content-Type is not the one signed"),
    /** Its Content-Encoding is not the one signed. */
    CONTENT_ENCODING(401, "its Content-Encoding is not the one signed"),
    /** Its {@code ruxo_headers} lacks a header that the check's {@code requiredHeaders} names. */
    REQUIRED_HEADER(401, "it does not bind a header this service requires"),
    /** A header it binds is missing or repeated, or its value is not the one signed. */
    HEADERS(401, "its bound headers are missing, repeated or not the ones signed"),
    /**
     * Its time is more than the window away from the server's clock. The only refusal that says
     * why: it carries {@code Ruxo-Refusal: time} and the server's time, signed for this request,
     * so that the client can correct its clock.
     */
    TIME(401, "its time is outside the window"),
    /** A request signed in its query has a body but binds no body hash. */
    UNSIGNED_BODY(401, "it has a body but binds no body hash"),
    /** The body is not the one whose hash is bound, or a signed form body binds one. */
    BODY_HASH(401, "the body is not the one whose hash is bound"),
    /** Its nonce was used before. */
    REPLAY(401, "its nonce was used before"),
    /** The nonce store failed or did not answer in time: the filter fails closed. */
    NONCE_STORE(503, "the nonce store failed"),
    /** A forward, include, async or error dispatch of a request that the filter never verified. */
    UNVERIFIED_DISPATCH(401, "a dispatch of a request that was not verified");

    private final int status;
    private final String reason;

    Refusal(int status, String reason) {
        this.status = status;
        this.reason = reason;
    }

    /**
     * The HTTP status of the answer.
     *
     * @return 401, 413 or 503
     */
    public int status() {
        return status;
    }

    /**
     * Why, for logs and metrics.
     *
     * @return a short sentence; never any part of the request
     */
    public String reason() {
        return reason;
    }
}
