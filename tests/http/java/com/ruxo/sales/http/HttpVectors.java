package com.ruxo.sales.http;

import com.ruxo.sales.httptest.WireRequest;
import com.ruxo.sales.server.SignatureVerifier;
import com.ruxo.sales.server.check.InboundRequest;
import com.ruxo.sales.server.check.SignatureCheck;
import com.ruxo.sales.server.check.Verdict;
import com.ruxo.sales.server.nonce.NonceStore;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashSet;
import java.util.List;
import java.util.Set;
import java.util.logging.Level;
import java.util.logging.Logger;

/**
 * The published HTTP vectors (vectors/http-vectors.tsv): signed HTTP requests as they go on the
 * wire, honest ones and altered copies, each with the filter's verdict at a given server time, for
 * implementers of the check in other languages. The cases are listed here with their verdicts
 * written by hand; writing the file fails when the check disagrees with one.
 *
 * <pre>
 * java ... com.ruxo.sales.http.HttpVectors write|check KEY_FILE FILE
 * </pre>
 *
 * {@code write} writes the file; {@code check} fails unless the file is exactly what write would
 * write. The rows are read in order against one nonce store, with the window and skew below.
 */
public final class HttpVectors {
    static final String HEADER = "name\tmethod\tpath\tquery_hex\tcontent_type\tcontent_encoding\tbody_hex"
            + "\tserver_time\tverdict\tstatus\town_pairs\tbound_pairs\ttime_proof";
    static final int WINDOW_SECONDS = 300;
    static final int CLOCK_SKEW_SECONDS = 60;
    /** When the honest requests were signed, in seconds since the epoch. */
    static final long SIGNED_AT = 1_798_000_000L;
    static final String FORM = "application/x-www-form-urlencoded";

    /** One row: a request on the wire and the verdict at serverTime. Absent fields are null. */
    static final class Vector {
        final String name;
        final String method;
        final String path;
        final String query;
        final String contentType;
        final String contentEncoding;
        final byte[] body;
        final long serverTime;
        final String verdict;
        final int status;
        final String ownPairs;
        final String boundPairs;
        final String timeProof;

        Vector(String name, String method, String path, String query, String contentType,
                String contentEncoding, byte[] body, long serverTime, String verdict, int status,
                String ownPairs, String boundPairs, String timeProof) {
            this.name = name;
            this.method = method;
            this.path = path;
            this.query = query;
            this.contentType = contentType;
            this.contentEncoding = contentEncoding;
            this.body = body;
            this.serverTime = serverTime;
            this.verdict = verdict;
            this.status = status;
            this.ownPairs = ownPairs;
            this.boundPairs = boundPairs;
            this.timeProof = timeProof;
        }

        /** The request as the check takes it. */
        InboundRequest inbound() {
            final InboundRequest.Builder b = InboundRequest.builder(method, path).query(query).body(body);
            if (contentType != null) b.header("Content-Type", contentType);
            if (contentEncoding != null) b.header("Content-Encoding", contentEncoding);
            return b.build();
        }

        String line() {
            return String.join("\t", name, method, path, query == null ? "-" : hex(ascii(query)),
                    contentType == null ? "-" : contentType, contentEncoding == null ? "-" : contentEncoding,
                    hex(body), Long.toString(serverTime), verdict, Integer.toString(status), ownPairs,
                    boundPairs, timeProof);
        }
    }

    private HttpVectors() {}

    // ---- The cases ----------------------------------------------------------------------------

    /**
     * A request as the interceptor signs it: the app's own pairs, then the bound ones, signed by
     * the given signer, so that a test can stand for an app built with another key.
     */
    static final class Signed {
        String method = "GET";
        String path = "/api/orders";
        String own = "";
        String contentType;
        String contentEncoding;
        byte[] body;
        boolean form;
        long time = SIGNED_AT;
        String nonceSeed;

        Signed(String nonceSeed) {
            this.nonceSeed = nonceSeed;
        }

        Signed method(String m) { method = m; return this; }
        Signed path(String p) { path = p; return this; }
        Signed own(String o) { own = o; return this; }
        Signed time(long t) { time = t; return this; }
        Signed body(String type, byte[] b) { contentType = type; body = b; return this; }
        Signed encoding(String e) { contentEncoding = e; return this; }
        Signed form(String pairs) { form = true; own = pairs; contentType = FORM; return this; }

        String bound() {
            final StringBuilder s = new StringBuilder();
            s.append("ruxo_method=").append(encode(method));
            s.append("&ruxo_path=").append(encode(path));
            if (form || body != null) s.append("&ruxo_content_type=").append(contentType == null ? "" : encode(contentType));
            if (contentEncoding != null) s.append("&ruxo_content_encoding=").append(encode(contentEncoding));
            if (!form && body != null) s.append("&ruxo_body_sha256=").append(hex(sha256(body)));
            s.append("&ruxo_time=").append(time);
            s.append("&ruxo_nonce=").append(hex(Arrays.copyOf(sha256(ascii(nonceSeed)), 16)));
            return s.toString();
        }

        String text(SignatureVerifier signer) {
            final String params = own.isEmpty() ? bound() : own + "&" + bound();
            return new String(signer.sign(ascii(params)), StandardCharsets.US_ASCII);
        }

        /** The request as it goes on the wire. */
        WireRequest wire(SignatureVerifier signer) {
            final Request r = on(signer);
            return new WireRequest(r.method, r.path, r.query, r.contentType, r.body);
        }

        /** The request on the wire, at serverTime. */
        Request on(SignatureVerifier signer) {
            final String text = text(signer);
            return form ? new Request(method, path, null, FORM, contentEncoding, ascii(text), own, bound())
                    : new Request(method, path, text, contentType, contentEncoding, body == null ? new byte[0] : body,
                            own, bound());
        }
    }

    /** A request on the wire, and what it was signed from. */
    private static final class Request {
        final String method, path, query, contentType, contentEncoding, own, bound;
        final byte[] body;

        Request(String method, String path, String query, String contentType, String contentEncoding,
                byte[] body, String own, String bound) {
            this.method = method;
            this.path = path;
            this.query = query;
            this.contentType = contentType;
            this.contentEncoding = contentEncoding;
            this.body = body;
            this.own = own;
            this.bound = bound;
        }

        Request withMethod(String m) { return new Request(m, path, query, contentType, contentEncoding, body, own, bound); }
        Request withQuery(String q) { return new Request(method, path, q, contentType, contentEncoding, body, own, bound); }
        Request withType(String t) { return new Request(method, path, query, t, contentEncoding, body, own, bound); }
        Request withEncoding(String e) { return new Request(method, path, query, contentType, e, body, own, bound); }
        Request withBody(byte[] b) { return new Request(method, path, query, contentType, contentEncoding, b, own, bound); }
        Request withTypeAndBody(String t, byte[] b) { return new Request(method, path, query, t, contentEncoding, b, own, bound); }
    }

    /** A case: its name, the request, the server time, and the verdict written by hand. */
    private static final class Case {
        final String name;
        final Request request;
        final long serverTime;
        final String verdict;

        Case(String name, Request request, long serverTime, String verdict) {
            this.name = name;
            this.request = request;
            this.serverTime = serverTime;
            this.verdict = verdict;
        }
    }

    private static List<Case> cases(SignatureVerifier signer) {
        final List<Case> c = new ArrayList<>();
        final long t = SIGNED_AT;
        final byte[] json = ascii("{\"n\":1,\"note\":\"a & b\"}");
        final byte[] blob = {0x1f, (byte) 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03};
        final Request get = new Signed("get").own("item=green%20tea&n=2").on(signer);
        final Request bare = new Signed("bare").path("/api/orders/7").on(signer);
        final Request form = new Signed("form").method("POST").form("item=tea&count=3&note=a+b%26c").on(signer);
        final Request put = new Signed("put").method("PUT").path("/api/orders/7").own("v=1")
                .body("application/json; charset=utf-8", json).on(signer);
        final Request gzip = new Signed("gzip").method("POST").path("/api/blob")
                .body("application/octet-stream", blob).encoding("gzip").on(signer);
        // Honest requests, accepted.
        c.add(new Case("get_with_query", get, t, "accepted"));
        c.add(new Case("get_without_own_pairs", bare, t + 1, "accepted"));
        c.add(new Case("form_post", form, t, "accepted"));
        c.add(new Case("json_put_with_body_hash", put, t, "accepted"));
        c.add(new Case("body_with_content_encoding", gzip, t, "accepted"));
        c.add(new Case("body_without_content_type", new Signed("untyped").method("PUT").path("/api/blob")
                .body(null, blob).on(signer), t, "accepted"));
        c.add(new Case("empty_form", new Signed("empty_form").method("POST").form("").on(signer), t, "accepted"));
        c.add(new Case("encoded_path", new Signed("encoded_path").path("/api/a%20b/%E5%8C%97%E4%BA%AC")
                .on(signer), t, "accepted"));
        c.add(new Case("trailing_slash", new Signed("trailing_slash").path("/api/orders/").on(signer), t, "accepted"));
        c.add(new Case("query_with_sub_delims", new Signed("sub_delims").own("q=a:b@c/d?e!$'()*,;").on(signer), t,
                "accepted"));
        c.add(new Case("at_the_end_of_the_window", new Signed("edge_late").on(signer), t + WINDOW_SECONDS, "accepted"));
        c.add(new Case("at_the_start_of_the_window", new Signed("edge_early").on(signer), t - WINDOW_SECONDS,
                "accepted"));
        // Time.
        c.add(new Case("a_second_too_late", new Signed("late").on(signer), t + WINDOW_SECONDS + 1, "TIME"));
        c.add(new Case("a_second_too_early", new Signed("early").on(signer), t - WINDOW_SECONDS - 1, "TIME"));
        // Replays.
        c.add(new Case("replay_of_get_with_query", get, t + 5, "REPLAY"));
        c.add(new Case("replay_of_form_post", form, t + 5, "REPLAY"));
        // Where the text travels, and the body's framing.
        c.add(new Case("query_text_sent_as_form_body", get.withQuery(null).withTypeAndBody(FORM, ascii(get.query)), t,
                "CONTENT_TYPE"));
        c.add(new Case("form_text_sent_as_query", form.withQuery(new String(form.body, StandardCharsets.US_ASCII))
                .withTypeAndBody(null, new byte[0]), t, "CONTENT_TYPE"));
        c.add(new Case("content_type_changed", put.withType("application/json; charset=utf-16"), t, "CONTENT_TYPE"));
        c.add(new Case("content_type_added_to_a_get", bare.withType("multipart/form-data; boundary=x"), t,
                "CONTENT_TYPE"));
        c.add(new Case("content_encoding_added", put.withEncoding("gzip"), t, "CONTENT_ENCODING"));
        c.add(new Case("content_encoding_removed", gzip.withEncoding(null), t, "CONTENT_ENCODING"));
        c.add(new Case("body_changed", put.withBody(ascii("{\"n\":9,\"note\":\"a & b\"}")), t, "BODY_HASH"));
        c.add(new Case("body_added_to_a_get", bare.withBody(ascii("amount=1000000")), t, "UNSIGNED_BODY"));
        c.add(new Case("method_changed", bare.withMethod("DELETE"), t, "METHOD"));
        c.add(new Case("query_beside_a_form", form.withQuery("amount=1000000"), t, "QUERY_BESIDE_FORM"));
        // Paths and queries not in normal form, each signed for exactly itself.
        final String[][] paths = {
            {"empty_segment", "/api//orders"}, {"leading_empty_segment", "//api/orders"},
            {"dot_segment", "/api/./orders"}, {"dot_dot_segment", "/api/x/../orders"},
            {"path_parameter", "/api/orders;x=1"}, {"encoded_slash", "/api%2Forders"},
            {"encoded_backslash", "/api%5Corders"}, {"encoded_zero", "/api/orders%00"},
            {"encoded_percent", "/api/100%25"}, {"escaped_unreserved", "/api/%7Eorders"},
            {"lower_case_hex", "/api/%e5%8c%97"}, {"raw_brace", "/api/{id}"},
        };
        for (String[] p : paths) {
            c.add(new Case("path_" + p[0], new Signed(p[0]).path(p[1]).on(signer), t, "PATH_NOT_NORMAL"));
        }
        final String[][] queries = {
            {"escaped_unreserved", "q=%7E"}, {"lower_case_hex", "q=%c3%a9"}, {"raw_brace", "q={x}"},
            {"raw_space", "q=a b"}, {"cut_escape", "q=100%"},
        };
        for (String[] q : queries) {
            c.add(new Case("query_" + q[0], new Signed(q[0]).own(q[1]).on(signer), t, "QUERY_NOT_NORMAL"));
        }
        // The signature.
        final String signedGet = new Signed("tampered").own("amount=1").on(signer).query;
        c.add(new Case("value_changed_under_its_signature",
                bare.withQuery(signedGet.replace("amount=1", "amount=9")), t, "SIGNATURE_MISMATCH"));
        c.add(new Case("no_signature", bare.withQuery(signedGet.substring(0, signedGet.lastIndexOf("&SIGN="))), t,
                "NO_SIGNATURE"));
        c.add(new Case("repeated_key", new Signed("repeated").own("a=1&a=2").on(signer), t, "NOT_STRICT_FORM"));
        c.add(new Case("pair_without_equals", new Signed("flag").own("flag").on(signer), t, "NOT_NORMAL_FORM"));
        c.add(new Case("proof_name_in_a_request", new Signed("proof_name").own("ruxo_server_time=1").on(signer), t,
                "BINDING"));
        return c;
    }

    // ---- Writing and checking -----------------------------------------------------------------

    /**
     * A store that never forgets, so that the rows' times, long past, are judged as they were:
     * a nonce is used once.
     */
    static final class UsedOnce implements NonceStore {
        private final Set<String> used = new HashSet<>();

        @Override
        public synchronized boolean firstUse(String nonce, long expiresAtMillis) {
            return used.add(nonce);
        }
    }

    /** The check the rows are decided by: the vectors' key, window and skew, and {@code store}. */
    static SignatureCheck.Builder check(SignatureVerifier verifier, NonceStore store) {
        return SignatureCheck.builder(verifier).windowSeconds(WINDOW_SECONDS).clockSkewSeconds(CLOCK_SKEW_SECONDS)
                .nonceStore(store);
    }

    /** The vectors' key, from its file. */
    static SignatureVerifier verifier(Path keyFile) throws IOException {
        final byte[] key = Files.readAllBytes(keyFile);
        try {
            return new SignatureVerifier(key);
        } finally {
            Arrays.fill(key, (byte) 0);
        }
    }

    /** The file's rows, decided in order by one check; IllegalStateException when one disagrees. */
    static List<Vector> vectors(SignatureVerifier verifier) {
        final SignatureCheck check = check(verifier, new UsedOnce()).build();
        final List<Vector> rows = new ArrayList<>();
        for (Case k : cases(verifier)) {
            final Request r = k.request;
            final Vector unjudged = new Vector(k.name, r.method, r.path, r.query, r.contentType, r.contentEncoding,
                    r.body, k.serverTime, "", 0, "", "", "");
            final Verdict v = check.check(unjudged.inbound(), k.serverTime * 1000);
            final String verdict = v.accepted() ? "accepted" : v.rejection().refusal().name();
            if (!verdict.equals(k.verdict)) {
                throw new IllegalStateException(k.name + ": the check says " + verdict + ", the case " + k.verdict);
            }
            final String proof = v.accepted() ? "" : v.rejection().headers().getOrDefault(SignatureCheck.TIME_PROOF_HEADER, "");
            rows.add(new Vector(k.name, r.method, r.path, r.query, r.contentType, r.contentEncoding, r.body,
                    k.serverTime, verdict, v.accepted() ? 200 : v.rejection().status(), v.accepted() ? r.own : "",
                    r.bound, proof));
        }
        return rows;
    }

    static String text(List<Vector> rows) {
        final StringBuilder s = new StringBuilder(HEADER).append('\n');
        for (Vector v : rows) s.append(v.line()).append('\n');
        return s.toString();
    }

    /** The rows of a vectors file. */
    static List<Vector> read(Path file) throws IOException {
        final List<String> lines = Files.readAllLines(file, StandardCharsets.US_ASCII);
        if (lines.isEmpty() || !lines.get(0).equals(HEADER)) throw new IOException(file + ": not the header " + HEADER);
        final List<Vector> rows = new ArrayList<>();
        for (String line : lines.subList(1, lines.size())) {
            final String[] f = line.split("\t", -1);
            if (f.length != 13) throw new IOException(file + ": a line without 13 fields: " + line);
            rows.add(new Vector(f[0], f[1], f[2], f[3].equals("-") ? null : new String(unhex(f[3]), StandardCharsets.US_ASCII),
                    f[4].equals("-") ? null : f[4], f[5].equals("-") ? null : f[5], unhex(f[6]), Long.parseLong(f[7]),
                    f[8], Integer.parseInt(f[9]), f[10], f[11], f[12]));
        }
        return rows;
    }

    public static void main(String[] args) throws IOException {
        if (args.length != 3 || !(args[0].equals("write") || args[0].equals("check"))) {
            System.err.println("usage: HttpVectors write|check KEY_FILE FILE");
            System.exit(2);
        }
        // The refused rows would each log a line (the reference keeps the level set).
        final Logger quiet = Logger.getLogger(SignatureCheck.LOGGER_NAME);
        quiet.setLevel(Level.WARNING);
        final String text = text(vectors(verifier(Paths.get(args[1]))));
        quiet.setLevel(null);
        final Path file = Paths.get(args[2]);
        if (args[0].equals("write")) {
            Files.write(file, ascii(text));
            System.out.println("wrote " + file);
        } else if (!Files.readString(file, StandardCharsets.US_ASCII).equals(text)) {
            System.err.println(file + " is not what the cases and the check give; run scripts/generate-vectors.sh");
            System.exit(1);
        } else {
            System.out.println(file + ": every row is what the cases and the check give");
        }
    }

    // ---- Encodings ----------------------------------------------------------------------------

    // Every byte other than the unreserved characters and "/" as %XX, as the interceptor writes
    // bound values.
    static String encode(String s) {
        final StringBuilder out = new StringBuilder();
        for (byte b : s.getBytes(StandardCharsets.UTF_8)) {
            final int c = b & 0xFF;
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
                    || c == '_' || c == '~' || c == '/') {
                out.append((char) c);
            } else {
                out.append('%').append(Character.toUpperCase(Character.forDigit(c >> 4, 16)))
                        .append(Character.toUpperCase(Character.forDigit(c & 0xF, 16)));
            }
        }
        return out.toString();
    }

    static byte[] sha256(byte[] b) {
        try {
            return MessageDigest.getInstance("SHA-256").digest(b);
        } catch (NoSuchAlgorithmException e) {
            throw new IllegalStateException(e);
        }
    }

    static byte[] ascii(String s) {
        return s.getBytes(StandardCharsets.US_ASCII);
    }

    static String hex(byte[] b) {
        final StringBuilder s = new StringBuilder(2 * b.length);
        for (byte x : b) s.append(Character.forDigit((x >> 4) & 0xF, 16)).append(Character.forDigit(x & 0xF, 16));
        return s.toString();
    }

    static byte[] unhex(String h) {
        final byte[] out = new byte[h.length() / 2];
        for (int i = 0; i < out.length; ++i) out[i] = (byte) Integer.parseInt(h.substring(2 * i, 2 * i + 2), 16);
        return out;
    }
}
