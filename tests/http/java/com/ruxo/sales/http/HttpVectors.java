package com.ruxo.sales.http;

import com.ruxo.sales.httptest.WireRequest;
import com.ruxo.sales.server.KeyRing;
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
import java.util.HashMap;
import java.util.HashSet;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.Set;
import java.util.logging.Level;
import java.util.logging.Logger;

/**
 * The published HTTP vectors (vectors/http-vectors.tsv): signed HTTP requests as they go on the
 * wire, honest ones and altered copies, each with the filter's verdict at a given server time and
 * under given settings, for implementers of the check in other languages. The cases are listed
 * here with their verdicts written by hand; writing the file fails when the check disagrees with
 * one.
 *
 * <pre>
 * java ... com.ruxo.sales.http.HttpVectors write|check KEY_FILE FILE
 * </pre>
 *
 * {@code write} writes the file; {@code check} fails unless the file is exactly what write would
 * write. The rows are read in order against one nonce store, with the window and skew below, and
 * the settings of {@link #DEFAULT_SETTINGS} but where a row says otherwise. The retired key of the
 * rows that need one is read from beside KEY_FILE.
 */
public final class HttpVectors {
    static final String HEADER = "name\tmethod\tpath\tquery_hex\tcontent_type\tcontent_encoding\tbody_hex"
            + "\tserver_time\tverdict\tstatus\town_pairs\tbound_pairs\ttime_proof\theaders_hex\tsettings";
    static final int WINDOW_SECONDS = 300;
    static final int CLOCK_SKEW_SECONDS = 60;
    /** When the honest requests were signed, in seconds since the epoch. */
    static final long SIGNED_AT = 1_798_000_000L;
    static final String FORM = "application/x-www-form-urlencoded";
    /** The service's name in the rows: the host they are signed for and sent to. */
    static final String HOST = "api.example.com";
    /** The settings of every row, but those a row's settings field names. */
    static final String DEFAULT_SETTINGS = "hosts=" + HOST;
    /** The key that rows signed with a retired key were signed with, beside the vectors' key. */
    static final String RETIRED_KEY_FILE = "test-signing-2.key";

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
        /** The other header lines, each {name, value}, in order: Host among them. */
        final List<String[]> headers;
        /** The row's settings beyond the file's (the settings field); empty for none. */
        final String settings;

        Vector(String name, String method, String path, String query, String contentType,
                String contentEncoding, byte[] body, long serverTime, String verdict, int status,
                String ownPairs, String boundPairs, String timeProof, List<String[]> headers, String settings) {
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
            this.headers = headers;
            this.settings = settings;
        }

        /** The request as the check takes it. */
        InboundRequest inbound() {
            final InboundRequest.Builder b = InboundRequest.builder(method, path).query(query).body(body);
            for (String[] h : headers) b.header(h[0], h[1]);
            if (contentType != null) b.header("Content-Type", contentType);
            if (contentEncoding != null) b.header("Content-Encoding", contentEncoding);
            return b.build();
        }

        /** Its header lines as they go on the wire: the other headers, then the framing ones. */
        List<String> headerLines() {
            final List<String> lines = new ArrayList<>();
            for (String[] h : headers) lines.add(h[0] + ": " + h[1]);
            if (contentType != null) lines.add("Content-Type: " + contentType);
            if (contentEncoding != null) lines.add("Content-Encoding: " + contentEncoding);
            return lines;
        }

        String line() {
            final StringBuilder other = new StringBuilder();
            for (String[] h : headers) other.append(h[0]).append(": ").append(h[1]).append("\r\n");
            return String.join("\t", name, method, path, query == null ? "-" : hex(ascii(query)),
                    field(contentType), field(contentEncoding), hex(body), Long.toString(serverTime), verdict,
                    Integer.toString(status), ownPairs, boundPairs, timeProof,
                    hex(other.toString().getBytes(StandardCharsets.ISO_8859_1)), settings);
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
        /** The bound host; null binds none. */
        String host = HOST;
        String own = "";
        String contentType;
        String contentEncoding;
        byte[] body;
        boolean form;
        long time = SIGNED_AT;
        String nonceSeed;
        /** The bound headers, each {name as sent, value}. */
        final List<String[]> boundHeaders = new ArrayList<>();

        Signed(String nonceSeed) {
            this.nonceSeed = nonceSeed;
        }

        Signed method(String m) { method = m; return this; }
        Signed path(String p) { path = p; return this; }
        Signed host(String h) { host = h; return this; }
        Signed own(String o) { own = o; return this; }
        Signed time(long t) { time = t; return this; }
        Signed body(String type, byte[] b) { contentType = type; body = b; return this; }
        Signed encoding(String e) { contentEncoding = e; return this; }
        Signed form(String pairs) { form = true; own = pairs; contentType = FORM; return this; }
        Signed header(String name, String value) { boundHeaders.add(new String[] {name, value}); return this; }

        String bound() {
            final StringBuilder s = new StringBuilder();
            s.append("ruxo_method=").append(encode(method));
            s.append("&ruxo_path=").append(encode(path));
            if (host != null) s.append("&ruxo_host=").append(encode(host));
            if (form || body != null) s.append("&ruxo_content_type=").append(contentType == null ? "" : encode(contentType));
            if (contentEncoding != null) s.append("&ruxo_content_encoding=").append(encode(contentEncoding));
            if (!form && body != null) s.append("&ruxo_body_sha256=").append(hex(sha256(body)));
            if (!boundHeaders.isEmpty()) {
                final StringBuilder names = new StringBuilder();
                final StringBuilder hashed = new StringBuilder();
                for (String[] h : boundHeaders) {
                    final String name = h[0].toLowerCase(Locale.ROOT);
                    names.append(names.length() == 0 ? "" : ",").append(name);
                    hashed.append(name).append(':').append(h[1]).append('\n');
                }
                s.append("&ruxo_headers=").append(encode(names.toString()));
                s.append("&ruxo_headers_sha256=").append(hex(sha256(hashed.toString().getBytes(StandardCharsets.ISO_8859_1))));
            }
            s.append("&ruxo_time=").append(time);
            s.append("&ruxo_nonce=").append(hex(Arrays.copyOf(sha256(ascii(nonceSeed)), 16)));
            return s.toString();
        }

        String text(SignatureVerifier signer) {
            final String params = own.isEmpty() ? bound() : own + "&" + bound();
            return new String(signer.sign(ascii(params)), StandardCharsets.US_ASCII);
        }

        /** The request as it goes on the wire, to a server that RawHttp names 127.0.0.1. */
        WireRequest wire(SignatureVerifier signer) {
            final Request r = on(signer);
            return new WireRequest(r.method, r.path, r.query, r.contentType, r.body);
        }

        /** The request on the wire, with a Host header that names the bound host (or HOST). */
        Request on(SignatureVerifier signer) {
            final String text = text(signer);
            final List<String[]> headers = new ArrayList<>();
            headers.add(new String[] {"Host", host != null ? host : HOST});
            headers.addAll(boundHeaders);
            return form ? new Request(method, path, null, FORM, contentEncoding, ascii(text), own, bound(), headers)
                    : new Request(method, path, text, contentType, contentEncoding, body == null ? new byte[0] : body,
                            own, bound(), headers);
        }
    }

    /** A request on the wire, and what it was signed from. */
    static final class Request {
        final String method, path, query, contentType, contentEncoding, own, bound;
        final byte[] body;
        /** The other headers, each {name, value}: Host and the bound ones. */
        final List<String[]> headers;

        Request(String method, String path, String query, String contentType, String contentEncoding,
                byte[] body, String own, String bound, List<String[]> headers) {
            this.method = method;
            this.path = path;
            this.query = query;
            this.contentType = contentType;
            this.contentEncoding = contentEncoding;
            this.body = body;
            this.own = own;
            this.bound = bound;
            this.headers = List.copyOf(headers);
        }

        Request withMethod(String m) { return new Request(m, path, query, contentType, contentEncoding, body, own, bound, headers); }
        Request withQuery(String q) { return new Request(method, path, q, contentType, contentEncoding, body, own, bound, headers); }
        Request withType(String t) { return new Request(method, path, query, t, contentEncoding, body, own, bound, headers); }
        Request withEncoding(String e) { return new Request(method, path, query, contentType, e, body, own, bound, headers); }
        Request withBody(byte[] b) { return new Request(method, path, query, contentType, contentEncoding, b, own, bound, headers); }
        Request withTypeAndBody(String t, byte[] b) { return new Request(method, path, query, t, contentEncoding, b, own, bound, headers); }

        /** This request with its other headers {@code nameValues} (name, value, name, value...). */
        Request withHeaders(String... nameValues) {
            final List<String[]> h = new ArrayList<>();
            for (int i = 0; i < nameValues.length; i += 2) h.add(new String[] {nameValues[i], nameValues[i + 1]});
            return new Request(method, path, query, contentType, contentEncoding, body, own, bound, h);
        }
    }

    /** A case: its name, the request, the server time, the settings, and the verdict written by hand. */
    private static final class Case {
        final String name;
        final Request request;
        final long serverTime;
        final String settings;
        final String verdict;

        Case(String name, Request request, long serverTime, String verdict) {
            this(name, request, serverTime, "", verdict);
        }

        Case(String name, Request request, long serverTime, String settings, String verdict) {
            this.name = name;
            this.request = request;
            this.serverTime = serverTime;
            this.settings = settings;
            this.verdict = verdict;
        }
    }

    private static List<Case> cases(SignatureVerifier signer, SignatureVerifier retired) {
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
        hostCases(c, signer);
        boundHeaderCases(c, signer);
        // A retired key: refused for that, with Ruxo-Refusal: key, where it is retired; elsewhere
        // it is a key like any other that the server does not hold.
        final Request byRetired = new Signed("retired").own("item=tea").on(retired);
        c.add(new Case("retired_key", byRetired, t, "retiredKeyFiles=" + RETIRED_KEY_FILE, "RETIRED_KEY"));
        c.add(new Case("retired_key_changed_under_its_signature",
                byRetired.withQuery(byRetired.query.replace("item=tea", "item=gin")), t,
                "retiredKeyFiles=" + RETIRED_KEY_FILE, "SIGNATURE_MISMATCH"));
        c.add(new Case("key_neither_held_nor_retired", byRetired, t, "SIGNATURE_MISMATCH"));
        utf8Cases(c, signer);
        // Spellings of the charset: the Content-Type must be the signed one byte for byte, but for
        // the case of the charset's value.
        final Request csv = new Signed("charset").method("PUT").path("/api/orders/7")
                .body("text/csv; charset=utf-8", ascii("item,count\ntea,3\n")).on(signer);
        c.add(new Case("charset_name_capitalised", csv.withType("text/csv; Charset=utf-8"), t, "CONTENT_TYPE"));
        c.add(new Case("charset_name_and_value_in_upper_case", csv.withType("text/csv; CHARSET=UTF-8"), t,
                "CONTENT_TYPE"));
        c.add(new Case("charset_after_a_tab", csv.withType("text/csv;\tcharset=utf-8"), t, "CONTENT_TYPE"));
        c.add(new Case("charset_without_the_space", csv.withType("text/csv;charset=utf-8"), t, "CONTENT_TYPE"));
        c.add(new Case("charset_value_in_upper_case", csv.withType("text/csv; charset=UTF-8"), t, "accepted"));
        // The hash of the empty body, bound to an empty body.
        c.add(new Case("empty_body_with_its_hash", new Signed("empty_body").method("PUT").path("/api/blob")
                .body("application/octet-stream", new byte[0]).on(signer), t, "accepted"));
        return c;
    }

    // The host: signed for this service or another, bound or not, named by the Host header or by
    // the service's settings.
    private static void hostCases(List<Case> c, SignatureVerifier signer) {
        final long t = SIGNED_AT;
        final String shop = "shop.example.com";
        c.add(new Case("host_signed_for_another_service", new Signed("host_other").host(shop).on(signer), t, "HOST"));
        c.add(new Case("host_signed_for_another_service_sent_with_this_host",
                new Signed("host_other_here").host(shop).on(signer).withHeaders("Host", HOST), t, "HOST"));
        c.add(new Case("host_not_bound", new Signed("host_none").host(null).on(signer), t, "HOST"));
        c.add(new Case("host_not_bound_in_a_migration", new Signed("host_none_migration").host(null).on(signer), t,
                "acceptUnboundHost=true", "accepted"));
        c.add(new Case("host_signed_for_another_service_in_a_migration",
                new Signed("host_other_migration").host(shop).on(signer), t, "acceptUnboundHost=true", "HOST"));
        final Request proxied = new Signed("host_proxy").on(signer).withHeaders("Host", "orders-backend:8080");
        c.add(new Case("host_rewritten_by_a_proxy_to_a_name_not_configured", proxied, t, "hosts=", "HOST"));
        c.add(new Case("host_rewritten_by_a_proxy_with_the_public_name_configured", proxied, t, "accepted"));
        c.add(new Case("host_second_configured_name", new Signed("host_second").host("api.example.net").on(signer), t,
                "hosts=" + HOST + ",api.example.net", "accepted"));
        c.add(new Case("host_from_the_host_header", new Signed("host_header").host(HOST + ":8443").on(signer), t,
                "hosts=", "accepted"));
        c.add(new Case("host_header_in_upper_case",
                new Signed("host_header_case").on(signer).withHeaders("Host", "API.Example.COM"), t, "hosts=",
                "accepted"));
        c.add(new Case("host_bound_in_upper_case", new Signed("host_bound_case").host("API.example.com").on(signer), t,
                "HOST"));
        c.add(new Case("host_bound_with_the_default_port", new Signed("host_port").host(HOST + ":443").on(signer), t,
                "HOST"));
        c.add(new Case("host_header_missing", new Signed("host_missing").on(signer).withHeaders(), t, "hosts=",
                "HOST"));
        c.add(new Case("host_header_repeated",
                new Signed("host_twice").on(signer).withHeaders("Host", HOST, "Host", HOST), t, "REPEATED_HEADER"));
    }

    // Headers that a request binds, and that a service requires.
    private static void boundHeaderCases(List<Case> c, SignatureVerifier signer) {
        final long t = SIGNED_AT;
        final String token = "Bearer 3q2-7w";
        final Request bound = new Signed("headers").header("Authorization", token).on(signer);
        c.add(new Case("headers_bound_value_changed", bound.withHeaders("Host", HOST, "Authorization", "Bearer other"),
                t, "HEADERS"));
        c.add(new Case("headers_bound_missing", bound.withHeaders("Host", HOST), t, "HEADERS"));
        c.add(new Case("headers_bound_repeated",
                bound.withHeaders("Host", HOST, "Authorization", token, "Authorization", token), t, "HEADERS"));
        c.add(new Case("headers_bound", bound, t, "accepted"));
        c.add(new Case("headers_bound_name_in_another_case_with_spaces_around_the_value",
                new Signed("headers_spelling").header("Authorization", token).on(signer)
                        .withHeaders("Host", HOST, "AUTHORIZATION", "  " + token + "\t"), t, "accepted"));
        c.add(new Case("headers_two_bound", new Signed("headers_two").header("Authorization", token)
                .header("X-Api-Key", "k-1").on(signer), t, "accepted"));
        c.add(new Case("headers_required_but_unbound",
                new Signed("headers_unbound").on(signer).withHeaders("Host", HOST, "Authorization", token), t,
                "requiredHeaders=authorization", "REQUIRED_HEADER"));
        c.add(new Case("headers_required_and_bound", new Signed("headers_required").header("Authorization", token)
                .on(signer), t, "requiredHeaders=authorization", "accepted"));
        // Malformed bindings.
        c.add(new Case("headers_name_in_upper_case", new Signed("headers_upper").own(
                "ruxo_headers=Authorization&ruxo_headers_sha256=" + "0".repeat(64)).on(signer), t, "BINDING"));
        c.add(new Case("headers_name_twice", new Signed("headers_twice").own(
                "ruxo_headers=a%2Ca&ruxo_headers_sha256=" + "0".repeat(64)).on(signer), t, "BINDING"));
        c.add(new Case("headers_names_without_their_hash", new Signed("headers_nohash").own(
                "ruxo_headers=authorization").on(signer), t, "BINDING"));
        c.add(new Case("headers_hash_without_the_names", new Signed("headers_nonames").own(
                "ruxo_headers_sha256=" + "0".repeat(64)).on(signer), t, "BINDING"));
    }

    // Escapes that spell UTF-8, and escapes that do not, in the path and in the query.
    private static void utf8Cases(List<Case> c, SignatureVerifier signer) {
        final String[][] escapes = {
            {"overlong", "%C1%81"}, {"surrogate", "%ED%A0%80"}, {"above_u10ffff", "%F4%90%80%80"},
            {"lone_continuation", "%80"}, {"lead_before_a_letter", "%E9t"}, {"cut_two_byte", "%C3"},
            {"cut_three_byte", "%E2%82"},
        };
        final String[][] utf8 = {{"two_byte", "%C3%BC"}, {"three_byte", "%E2%82%AC"}, {"four_byte", "%F0%9F%98%80"}};
        for (String[] e : escapes) {
            c.add(new Case("path_not_utf8_" + e[0], new Signed("path_" + e[0]).path("/api/x" + e[1]).on(signer),
                    SIGNED_AT, "PATH_NOT_NORMAL"));
            c.add(new Case("query_not_utf8_" + e[0], new Signed("query_" + e[0]).own("q=x" + e[1]).on(signer),
                    SIGNED_AT, "QUERY_NOT_NORMAL"));
        }
        for (String[] e : utf8) {
            c.add(new Case("path_utf8_" + e[0], new Signed("path_" + e[0]).path("/api/x" + e[1]).on(signer),
                    SIGNED_AT, "accepted"));
            c.add(new Case("query_utf8_" + e[0], new Signed("query_" + e[0]).own("q=x" + e[1]).on(signer),
                    SIGNED_AT, "accepted"));
        }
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

    /** The vectors' keys and the settings rows may name, read from the vectors' directory. */
    static final class Keys {
        final SignatureVerifier verifier;
        final SignatureVerifier retired;
        final KeyRing retiredRing;

        Keys(Path keyFile) throws IOException {
            this.verifier = verifier(keyFile);
            this.retiredRing = KeyRing.builder().addKeyFile("retired", keyFile.resolveSibling(RETIRED_KEY_FILE)).build();
            this.retired = new SignatureVerifier(retiredRing);
        }
    }

    /**
     * The check a row is decided by: the vectors' key, window and skew, the file's settings and
     * then the row's ({@code settings}: {@code name=value} pairs joined by ";"), and {@code store}.
     */
    static SignatureCheck.Builder check(Keys keys, NonceStore store, String settings) {
        final SignatureCheck.Builder check = SignatureCheck.builder(keys.verifier).windowSeconds(WINDOW_SECONDS)
                .clockSkewSeconds(CLOCK_SKEW_SECONDS).nonceStore(store);
        final Map<String, String> all = new LinkedHashMap<>(settings(DEFAULT_SETTINGS));
        all.putAll(settings(settings));
        for (Map.Entry<String, String> e : all.entrySet()) {
            final String value = e.getValue();
            switch (e.getKey()) {
                case "hosts": if (!value.isEmpty()) check.hosts(value.split(",")); break;
                case "acceptUnboundHost": check.acceptUnboundHost(Boolean.parseBoolean(value)); break;
                case "requiredHeaders": check.requiredHeaders(value.split(",")); break;
                case "retiredKeyFiles":
                    if (!value.equals(RETIRED_KEY_FILE)) throw new IllegalArgumentException("no key file " + value);
                    check.retiredKeys(keys.retiredRing);
                    break;
                default: throw new IllegalArgumentException("unknown setting " + e.getKey());
            }
        }
        return check;
    }

    // A settings field's pairs, in order.
    private static Map<String, String> settings(String field) {
        final Map<String, String> out = new LinkedHashMap<>();
        if (field.isEmpty()) return out;
        for (String pair : field.split(";")) {
            final int equals = pair.indexOf('=');
            out.put(pair.substring(0, equals), pair.substring(equals + 1));
        }
        return out;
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

    /**
     * The file's rows, decided in order by checks that share one nonce store; IllegalStateException
     * when one disagrees with its case.
     */
    static List<Vector> vectors(Keys keys) {
        final NonceStore store = new UsedOnce();
        final Map<String, SignatureCheck> checks = new HashMap<>();
        final List<Vector> rows = new ArrayList<>();
        for (Case k : cases(keys.verifier, keys.retired)) {
            final Request r = k.request;
            final Vector unjudged = new Vector(k.name, r.method, r.path, r.query, r.contentType, r.contentEncoding,
                    r.body, k.serverTime, "", 0, "", "", "", r.headers, k.settings);
            final SignatureCheck check = checks.computeIfAbsent(k.settings, s -> check(keys, store, s).build());
            final Verdict v = check.check(unjudged.inbound(), k.serverTime * 1000);
            final String verdict = v.accepted() ? "accepted" : v.rejection().refusal().name();
            if (!verdict.equals(k.verdict)) {
                throw new IllegalStateException(k.name + ": the check says " + verdict + ", the case " + k.verdict);
            }
            final String proof = v.accepted() ? "" : v.rejection().headers().getOrDefault(SignatureCheck.TIME_PROOF_HEADER, "");
            rows.add(new Vector(k.name, r.method, r.path, r.query, r.contentType, r.contentEncoding, r.body,
                    k.serverTime, verdict, v.accepted() ? 200 : v.rejection().status(), v.accepted() ? r.own : "",
                    r.bound, proof, r.headers, k.settings));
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
            if (f.length != 15) throw new IOException(file + ": a line without 15 fields: " + line);
            final List<String[]> headers = new ArrayList<>();
            final String other = new String(unhex(f[13]), StandardCharsets.ISO_8859_1);
            for (String h : other.split("\r\n")) {
                if (!h.isEmpty()) headers.add(new String[] {h.substring(0, h.indexOf(':')), h.substring(h.indexOf(':') + 2)});
            }
            rows.add(new Vector(f[0], f[1], f[2], f[3].equals("-") ? null : new String(unhex(f[3]), StandardCharsets.US_ASCII),
                    unfield(f[4]), unfield(f[5]), unhex(f[6]), Long.parseLong(f[7]), f[8], Integer.parseInt(f[9]), f[10],
                    f[11], f[12], headers, f[14]));
        }
        return rows;
    }

    // A header value as a field: "-" for none, "hex:" and its bytes' hex when it holds a byte that
    // a field cannot (a tab, or any other outside printable ASCII), else itself.
    private static String field(String value) {
        if (value == null) return "-";
        final boolean printable = value.chars().allMatch(ch -> ch >= 0x20 && ch < 0x7F);
        return printable ? value : "hex:" + hex(value.getBytes(StandardCharsets.ISO_8859_1));
    }

    private static String unfield(String f) {
        if (f.equals("-")) return null;
        return f.startsWith("hex:") ? new String(unhex(f.substring(4)), StandardCharsets.ISO_8859_1) : f;
    }

    public static void main(String[] args) throws IOException {
        if (args.length != 3 || !(args[0].equals("write") || args[0].equals("check"))) {
            System.err.println("usage: HttpVectors write|check KEY_FILE FILE");
            System.exit(2);
        }
        // The refused rows would each log a line (the reference keeps the level set).
        final Logger quiet = Logger.getLogger(SignatureCheck.LOGGER_NAME);
        quiet.setLevel(Level.WARNING);
        final String text = text(vectors(new Keys(Paths.get(args[1]))));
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
