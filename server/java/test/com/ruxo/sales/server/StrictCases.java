package com.ruxo.sales.server;

import java.io.UnsupportedEncodingException;
import java.net.URLDecoder;
import java.net.URLEncoder;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.SplittableRandom;
import java.util.function.Function;

/**
 * Inputs for the strict rule's tests: captured requests and the forgeries an attacker builds from
 * them, small sets of pairs whose every order is tried, honest requests written by standard
 * encoders, and a parser of the ordinary kind to read them with.
 */
final class StrictCases {
    private StrictCases() {}

    /** A forgery: `sent` carries the signature of `signed`, which the app made. */
    static final class Forgery {
        final String name;
        final String signed;
        final String sent;

        Forgery(String name, String signed, String sent) {
            this.name = name;
            this.signed = signed;
            this.sent = sent;
        }
    }

    /** Strings that share the signature of what the app signed, and that strict must refuse. */
    static final List<Forgery> FORGERIES = List.of(
            new Forgery("a repeated key's pairs reordered", "b=1&b=2&a=0&c=0&a=9", "b=2&a=0&b=1&c=0&a=9"),
            new Forgery("a repeated key, as signed", "b=1&b=2&a=0&c=0&a=9", "b=1&b=2&a=0&c=0&a=9"),
            new Forgery("the canonical string of a repeated key", "b=1&b=2&a=0", "a=0&b=2&b=1"),
            new Forgery("an escaped spelling of a key swapped with the plain one", "%61=1&a=2", "a=2&%61=1"),
            new Forgery("'+' and '%20' spellings of a key swapped", "x+y=1&x%20y=2", "x%20y=2&x+y=1"),
            new Forgery("a second spelling of 'to' moved first", "to=alice&t%6F=mallory", "t%6F=mallory&to=alice"),
            new Forgery("upper- and lower-case escapes of one key", "%7e=1&%7E=2", "%7E=2&%7e=1"),
            new Forgery("a raw and an escaped UTF-8 key", "\u00c3\u00a9=1&%C3%A9=2", "%C3%A9=2&\u00c3\u00a9=1"),
            new Forgery("keys that are not UTF-8, both read as U+FFFD", "%FF=1&%FE=2", "%FE=2&%FF=1"),
            new Forgery("a raw byte that is not UTF-8 in a key", "\u00ff=1", "\u00ff=1"),
            new Forgery("an overlong '/' in a key", "%C0%AF=1", "%C0%AF=1"),
            new Forgery("U+0000 as the JVM's modified UTF-8", "a%C0%80=1", "a%C0%80=1"),
            new Forgery("a surrogate in a key", "%ED%A0%80=1", "%ED%A0%80=1"),
            new Forgery("a malformed escape in a key", "a%zz=1&a%25zz=2", "a%25zz=2&a%zz=1"),
            new Forgery("a '%' at a key's end", "a%=1", "a%=1"),
            new Forgery("a SIGN pair inside the signed part", "SIGN=x&a=1", "SIGN=x&a=1"),
            new Forgery("an escaped SIGN key", "%53IGN=x&a=1", "%53IGN=x&a=1"),
            new Forgery("a second '=' whose value is dropped", "amount=1&to=alice", "amount=1=000&to=alice"),
            new Forgery("a doubled '='", "amount=1&to=alice", "amount==1&to=alice"),
            new Forgery("a trailing key dropped from a value", "amount=1&to=alice", "amount=1&to=alice=mallory"),
            new Forgery("a leading '='", "amount=1&to=alice", "=amount=1&to=alice"),
            new Forgery("a trailing '&'", "amount=1&to=alice", "to=alice&amount=1&"),
            new Forgery("an empty segment", "amount=1&to=alice", "to=alice&&amount=1"),
            new Forgery("a bare key", "a=&b=1", "a&b=1"));

    /**
     * Small sets of pairs with repeated keys, re-spelled keys or a SIGN key; the property tests try
     * every order of each.
     */
    static final List<List<String>> SMALL_SETS = List.of(
            List.of("b=1", "b=2", "a=0", "c=0", "a=9"),
            List.of("b=1", "b=2", "a=0", "a=1"),
            List.of("%61=1", "a=2", "b=3", "%62=4"),
            List.of("x+y=1", "x%20y=2", "a=0", "x y=3"),
            List.of("to=alice", "t%6F=mallory", "amount=1", "%74o=eve"),
            List.of("%FF=1", "%FE=2", "a=0", "%ff=3"),
            List.of("SIGN=x", "a=1", "%53IGN=y", "b=2"),
            List.of("a=1", "a=1", "b=2", "%61=1"),
            List.of("k=1", "k=3", "k=2", "a=", "j=0"),
            List.of("a=1", "b=2", "c=3", "d=4", "e=5"),
            List.of("%7E=1", "a%20b=2", "a+c=3", "%E2%82%AC=4", "b=5"));

    /** Every order of the list's elements. */
    static List<List<String>> orders(List<String> items) {
        List<List<String>> out = new ArrayList<>();
        permute(new ArrayList<>(items), 0, out);
        return out;
    }

    private static void permute(List<String> items, int from, List<List<String>> out) {
        if (from == items.size()) {
            out.add(new ArrayList<>(items));
            return;
        }
        for (int i = from; i < items.size(); ++i) {
            java.util.Collections.swap(items, from, i);
            permute(items, from + 1, out);
            java.util.Collections.swap(items, from, i);
        }
    }

    /** How an ordinary parser reads a query: each key's first value, its last, and all of them. */
    static final class Reading {
        final Map<String, String> first = new LinkedHashMap<>();
        final Map<String, String> last = new LinkedHashMap<>();
        final Map<String, List<String>> all = new LinkedHashMap<>();

        @Override
        public boolean equals(Object o) {
            return o instanceof Reading && first.equals(((Reading) o).first)
                    && last.equals(((Reading) o).last) && all.equals(((Reading) o).all);
        }

        @Override
        public int hashCode() {
            return all.hashCode();
        }

        @Override
        public String toString() {
            return "first " + first + ", last " + last + ", all " + all;
        }
    }

    /**
     * The signed string read as java.net.URLDecoder's users read a query: split at "&amp;" and
     * the first "=", each side decoded by form rules as UTF-8, the signature's own pair included.
     * A raw byte above 0x7F is read as the UTF-8 byte it is, as a parser of bytes reads it. Null
     * when the decoder refuses a malformed escape.
     */
    static Reading read(byte[] query) {
        StringBuilder ascii = new StringBuilder();
        for (byte b : query) {
            if (b < 0) {
                ascii.append(String.format("%%%02X", b & 0xFF));
            } else {
                ascii.append((char) b);
            }
        }
        Reading reading = new Reading();
        for (String segment : ascii.toString().split("&", -1)) {
            if (segment.isEmpty()) continue;
            final int equals = segment.indexOf('=');
            final String name, value;
            try {
                name = URLDecoder.decode(equals < 0 ? segment : segment.substring(0, equals), "UTF-8");
                value = equals < 0 ? "" : URLDecoder.decode(segment.substring(equals + 1), "UTF-8");
            } catch (IllegalArgumentException | UnsupportedEncodingException e) {
                return null;
            }
            reading.first.putIfAbsent(name, value);
            reading.last.put(name, value);
            reading.all.computeIfAbsent(name, k -> new ArrayList<>()).add(value);
        }
        return reading;
    }

    /** The standard ways of writing one key or value into a query or form body. */
    static final List<Function<String, String>> ENCODERS = List.of(
            s -> {
                try {
                    return URLEncoder.encode(s, "UTF-8"); // HTML forms: ' ' as '+', '~' escaped
                } catch (UnsupportedEncodingException e) {
                    throw new AssertionError(e);
                }
            },
            s -> percentEncode(s, "-._~", "0123456789ABCDEF"), // RFC 3986's unreserved set
            s -> percentEncode(s, "-._~", "0123456789abcdef"), // the same, lower-case hex
            s -> percentEncode(s, "-_.!~*'()", "0123456789ABCDEF")); // encodeURIComponent

    private static String percentEncode(String s, String unreserved, String hex) {
        StringBuilder out = new StringBuilder();
        for (byte b : s.getBytes(StandardCharsets.UTF_8)) {
            final int c = b & 0xFF;
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                    || (c < 0x80 && unreserved.indexOf(c) >= 0)) {
                out.append((char) c);
            } else {
                out.append('%').append(hex.charAt(c >> 4)).append(hex.charAt(c & 0xF));
            }
        }
        return out.toString();
    }

    /** An honest request: distinct keys, and the query a standard encoder writes for them. */
    static final class Honest {
        final Map<String, String> pairs;
        final String query;

        Honest(Map<String, String> pairs, String query) {
            this.pairs = pairs;
            this.query = query;
        }
    }

    private static final String[] PIECES = {
        "a", "b", "z", "K", "id", "0", "9", " ", "&", "=", "+", "%", "~", "*", "-", "_", ".", "!",
        "'", "(", "/", "?", "#", "\u00e9", "\u00fc", "\u5317", "\u4eac", "\ud83d\ude00", "\u20ac",
    };

    private static String text(SplittableRandom rng, int maxPieces) {
        StringBuilder s = new StringBuilder();
        final int pieces = rng.nextInt(maxPieces + 1);
        for (int i = 0; i < pieces; ++i) s.append(PIECES[rng.nextInt(PIECES.length)]);
        return s.toString();
    }

    /** `count` honest requests of 0 .. 12 pairs, each written by one of the encoders in turn. */
    static List<Honest> honest(SplittableRandom rng, int count) {
        List<Honest> out = new ArrayList<>();
        for (int i = 0; i < count; ++i) {
            final Function<String, String> encoder = ENCODERS.get(i % ENCODERS.size());
            final Map<String, String> pairs = new LinkedHashMap<>();
            final int size = rng.nextInt(13);
            while (pairs.size() < size) {
                final String key = text(rng, 4);
                if (key.isEmpty() || key.equals("SIGN")) continue;
                pairs.putIfAbsent(key, text(rng, 5));
            }
            StringBuilder query = new StringBuilder();
            for (Map.Entry<String, String> pair : pairs.entrySet()) {
                if (query.length() > 0) query.append('&');
                query.append(encoder.apply(pair.getKey())).append('=').append(encoder.apply(pair.getValue()));
            }
            out.add(new Honest(pairs, query.toString()));
        }
        return out;
    }
}
