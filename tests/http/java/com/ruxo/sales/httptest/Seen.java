package com.ruxo.sales.httptest;

import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/**
 * What the application saw of one request, read from the echo application's answer (the
 * harness's EchoServlet). Reading it checks that getParameter, getParameterValues,
 * getParameterNames and getParameterMap agree.
 */
public final class Seen {
    /** One signed pair from the request attribute: as sent, and the value's decoded bytes. */
    public static final class Pair {
        public final String rawName;
        public final String rawValue;
        public final byte[] valueBytes;

        Pair(String rawName, String rawValue, byte[] valueBytes) {
            this.rawName = rawName;
            this.rawValue = rawValue;
            this.valueBytes = valueBytes;
        }
    }

    public final String method;
    /** The dispatcher type of the request as the application ran: REQUEST, FORWARD, ASYNC... */
    public final String dispatch;
    /** The label of the key that verified the request (its request attribute); null when none. */
    public final String keyLabel;
    public final String uri;
    /** The Content-Type header as the application read it; null when none. */
    public final String contentType;
    /** getCharacterEncoding(): the charset the container decodes the body with; null when none. */
    public final String characterEncoding;
    /** Null when the application saw no query. */
    public final String query;
    /** getParameterMap, in its order, each name with its one value. */
    public final Map<String, String> parameters;
    public final List<Pair> pairs;
    public final byte[] body;

    private Seen(String method, String dispatch, String keyLabel, String uri, String contentType,
            String characterEncoding, String query, Map<String, String> parameters, List<Pair> pairs, byte[] body) {
        this.method = method;
        this.dispatch = dispatch;
        this.keyLabel = keyLabel;
        this.uri = uri;
        this.contentType = contentType;
        this.characterEncoding = characterEncoding;
        this.query = query;
        this.parameters = parameters;
        this.pairs = pairs;
        this.body = body;
    }

    /** Reads the echo; AssertionError when it is malformed or the parameter methods disagree. */
    public static Seen parse(String echo) {
        String method = null, dispatch = null, keyLabel = null, uri = null, query = null;
        String contentType = null, characterEncoding = null;
        byte[] body = null;
        final Map<String, List<String>> map = new LinkedHashMap<>();
        final List<String> names = new ArrayList<>();
        final Map<String, String> got = new LinkedHashMap<>();
        final Map<String, List<String>> values = new LinkedHashMap<>();
        final List<Pair> pairs = new ArrayList<>();
        for (String line : echo.split("\n")) {
            final String[] f = line.split(" ", -1);
            switch (f[0]) {
                case "method": method = text(f[1]); break;
                case "dispatch": dispatch = text(f[1]); break;
                case "key": keyLabel = text(f[1]); break;
                case "uri": uri = text(f[1]); break;
                case "type": contentType = text(f[1]); break;
                case "charset": characterEncoding = text(f[1]); break;
                case "query": query = text(f[1]); break;
                case "map": map.put(text(f[1]), texts(f, 2)); break;
                case "name": names.add(text(f[1])); break;
                case "get": got.put(text(f[1]), text(f[2])); break;
                case "values": values.put(text(f[1]), texts(f, 2)); break;
                case "pair": pairs.add(new Pair(text(f[1]), text(f[2]), bytes(f[3]))); break;
                case "body": body = bytes(f[1]); break;
                default: throw new AssertionError("unexpected echo line: " + line);
            }
        }
        if (method == null || dispatch == null || body == null) throw new AssertionError("incomplete echo: " + echo);
        if (!names.equals(new ArrayList<>(map.keySet()))) {
            throw new AssertionError("getParameterNames " + names + " but getParameterMap " + map.keySet());
        }
        final Map<String, String> parameters = new LinkedHashMap<>();
        for (Map.Entry<String, List<String>> e : map.entrySet()) {
            if (e.getValue().size() != 1) {
                throw new AssertionError(e.getKey() + " has values " + e.getValue());
            }
            final String value = e.getValue().get(0);
            if (!value.equals(got.get(e.getKey())) || !e.getValue().equals(values.get(e.getKey()))) {
                throw new AssertionError("the parameter methods disagree on " + e.getKey());
            }
            parameters.put(e.getKey(), value);
        }
        return new Seen(method, dispatch, keyLabel, uri, contentType, characterEncoding, query,
                Collections.unmodifiableMap(parameters),
                Collections.unmodifiableList(pairs), body);
    }

    /** The lower-case hex of b; "" for no bytes. */
    public static String hex(byte[] b) {
        final StringBuilder s = new StringBuilder(2 * b.length);
        for (byte x : b) s.append(Character.forDigit((x >> 4) & 0xF, 16)).append(Character.forDigit(x & 0xF, 16));
        return s.toString();
    }

    private static byte[] bytes(String hex) {
        final byte[] out = new byte[hex.length() / 2];
        for (int i = 0; i < out.length; ++i) {
            out[i] = (byte) Integer.parseInt(hex.substring(2 * i, 2 * i + 2), 16);
        }
        return out;
    }

    private static String text(String hex) {
        return hex.equals("-") ? null : new String(bytes(hex), StandardCharsets.UTF_8);
    }

    private static List<String> texts(String[] fields, int from) {
        final List<String> out = new ArrayList<>();
        for (String f : Arrays.copyOfRange(fields, from, fields.length)) out.add(text(f));
        return out;
    }
}
