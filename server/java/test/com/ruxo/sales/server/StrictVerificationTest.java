package com.ruxo.sales.server;

import java.nio.charset.StandardCharsets;
import java.security.MessageDigest;
import java.security.MessageDigestSpi;
import java.security.NoSuchAlgorithmException;
import java.security.Provider;
import java.security.Security;
import java.util.AbstractMap;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.Optional;
import java.util.SplittableRandom;
import java.util.concurrent.atomic.AtomicLong;

/**
 * Strict verification as an attacker tries it: captured requests re-ordered and re-spelled, every
 * order of small sets of pairs read by an ordinary parser, honest requests from standard encoders,
 * and verify-then-parse.
 */
public final class StrictVerificationTest {
    private static final byte[] KEY = Check.bytes("QXZJqxzjQXZJqxzjQXZJqxzjQXZJ");
    private static final SignatureVerifier VERIFIER = new SignatureVerifier(KEY);

    private static byte[] signatureOf(byte[] signed) {
        return java.util.Arrays.copyOfRange(signed, signed.length - 38, signed.length);
    }

    private static byte[] concat(byte[] a, byte[] b) {
        byte[] out = java.util.Arrays.copyOf(a, a.length + b.length);
        System.arraycopy(b, 0, out, a.length, b.length);
        return out;
    }

    // The pairs as a parser reads them, in request order, without SIGN.
    private static List<Map.Entry<String, String>> entries(Map<String, String> map) {
        List<Map.Entry<String, String>> out = new ArrayList<>();
        for (Map.Entry<String, String> e : map.entrySet()) {
            out.add(new AbstractMap.SimpleEntry<>(e.getKey(), e.getValue()));
        }
        return out;
    }

    // Counts the bytes digested by MD5 through a provider placed before every other.
    public static final class CountingMd5 extends MessageDigestSpi {
        static final AtomicLong BYTES = new AtomicLong();
        private final MessageDigest inner;

        public CountingMd5() throws java.security.GeneralSecurityException {
            inner = MessageDigest.getInstance("MD5", "SUN");
        }

        @Override
        protected void engineUpdate(byte input) {
            BYTES.incrementAndGet();
            inner.update(input);
        }

        @Override
        protected void engineUpdate(byte[] input, int offset, int len) {
            BYTES.addAndGet(len);
            inner.update(input, offset, len);
        }

        @Override
        protected byte[] engineDigest() {
            return inner.digest();
        }

        @Override
        protected void engineReset() {
            inner.reset();
        }
    }

    public static void main(String[] args) {
        Check check = new Check();

        check.test("forgeries carry the app's signature: verify says yes, strict says no", () -> {
            for (StrictCases.Forgery f : StrictCases.FORGERIES) {
                byte[] forged = concat(Check.bytes(f.sent), signatureOf(VERIFIER.sign(Check.bytes(f.signed))));
                Check.isTrue(LibraryRule.verify(VERIFIER, forged), f.name + ": verify (the signature fits)");
                Check.isTrue(!VERIFIER.verify(forged).verified(), f.name + ": verifyStrict");
                Check.isTrue(VERIFIER.verify(forged).parameters().isEmpty(), f.name + ": verifiedParameters");
                Check.isTrue(VERIFIER.verify(forged).pairs().isEmpty(), f.name + ": verifiedPairs");
                Check.isTrue(!ParameterForms.isStrictForm(Check.bytes(f.sent)), f.name + ": isStrictForm");
            }
        });

        check.test("every order of small sets: strings with one signature that strict accepts read alike", () -> {
            int accepted = 0, refused = 0;
            for (List<String> set : StrictCases.SMALL_SETS) {
                Map<String, StrictCases.Reading> readingOfSignature = new HashMap<>();
                // Distinct keys in every spelling, none of them SIGN: the app's honest requests.
                StrictCases.Reading ofSet = StrictCases.read(Check.bytes(String.join("&", set)));
                boolean distinctKeys = ofSet.first.size() == set.size() && !ofSet.first.containsKey("SIGN");
                for (List<String> order : StrictCases.orders(set)) {
                    byte[] signed = VERIFIER.sign(Check.bytes(String.join("&", order)));
                    // Every order with the same canonical string carries the same signature.
                    String signature = new String(signatureOf(signed), StandardCharsets.US_ASCII);
                    Optional<Map<String, String>> parameters = VERIFIER.verify(signed).parameters();
                    Check.equal(VERIFIER.verify(signed).verified(), parameters.isPresent(), "verifiedParameters of " + order);
                    if (!VERIFIER.verify(signed).verified()) {
                        Check.isTrue(!distinctKeys, "an honest order refused: " + order);
                        ++refused;
                        continue;
                    }
                    ++accepted;
                    StrictCases.Reading reading = StrictCases.read(signed);
                    Check.isTrue(reading != null, "the parser reads " + order);
                    StrictCases.Reading before = readingOfSignature.putIfAbsent(signature, reading);
                    Check.isTrue(before == null || before.equals(reading),
                            "two accepted strings with one signature read differently: " + before + " / " + reading);
                    Map<String, String> expected = new java.util.LinkedHashMap<>(reading.first);
                    expected.remove("SIGN");
                    Check.equal(entries(expected), entries(parameters.get()), "verifiedParameters of " + order);
                    // Beyond the property: strict accepts nothing but distinct keys.
                    Check.isTrue(distinctKeys, "a repeated or re-spelled key accepted: " + order);
                }
            }
            Check.isTrue(accepted >= 240 && refused >= 400, accepted + " accepted, " + refused + " refused");
        });

        check.test("honest requests from standard encoders are accepted and read back", () -> {
            for (StrictCases.Honest h : StrictCases.honest(new SplittableRandom(0x5eed0015L), 4000)) {
                byte[] signed = VERIFIER.sign(Check.bytes(h.query));
                Optional<Map<String, String>> parameters = VERIFIER.verify(signed).parameters();
                Check.isTrue(parameters.isPresent(), "refused: " + h.query);
                Check.equal(entries(h.pairs), entries(parameters.get()), "the pairs of " + h.query);
                List<SignedPair> pairs = VERIFIER.verify(signed).pairs().get();
                StringBuilder raw = new StringBuilder();
                for (SignedPair p : pairs) {
                    if (raw.length() > 0) raw.append('&');
                    raw.append(new String(p.rawName(), StandardCharsets.ISO_8859_1)).append('=')
                            .append(new String(p.rawValue(), StandardCharsets.ISO_8859_1));
                    Check.equal(p.value().getBytes(StandardCharsets.UTF_8), p.valueBytes(), "valueBytes of " + p);
                }
                Check.equal(h.query, raw.toString(), "the raw pairs");
            }
        });

        check.test("the strict sort's every path gives the library's canonical string", () -> {
            SplittableRandom rng = new SplittableRandom(0x5eed0018L);
            java.util.function.Function<List<String>, byte[]> shuffled = keys -> {
                List<String> pairs = new ArrayList<>();
                for (int i = 0; i < keys.size(); ++i) pairs.add(keys.get(i) + "=" + i);
                java.util.Collections.shuffle(pairs, new java.util.Random(rng.nextLong()));
                return Check.bytes(String.join("&", pairs));
            };
            List<List<String>> shapes = new ArrayList<>();
            List<String> distinct = new ArrayList<>(), prefixed = new ArrayList<>(), ties = new ArrayList<>();
            List<String> bigTies = new ArrayList<>(), zeros = new ArrayList<>(), high = new ArrayList<>();
            for (int i = 0; i < 100_000; ++i) distinct.add(String.format("k%07d", i));
            for (int i = 0; i < 100; ++i) prefixed.add(String.format("pref%02d", i));
            // Keys that tie on every byte the sort packs (7, 6 or 5 bytes) and differ later.
            for (int i = 0; i < 200; ++i) ties.add("g" + (i % 5) + "-same-bytes-" + i);
            for (int i = 0; i < 3000; ++i) bigTies.add("x" + (i % 2) + "yyyyyyyy" + i);
            // A zero byte ties with the padding of a shorter key.
            for (String k : new String[] {"a", "a\u0000", "a\u0000\u0000", "a\u0001", "b", "\u0000", "ab"}) zeros.add(k);
            for (int i = 0; i < 500; ++i) high.add((char) (0x7a + i % 6) + "\u00c3\u00a9" + i);
            shapes.addAll(List.of(distinct, prefixed, ties, bigTies, zeros, high, List.of("solo"), List.of("b", "a")));
            // Segments about as long as the chunk the canonical string is digested through, and longer.
            List<String> longKeys = new ArrayList<>();
            for (int n : new int[] {4093, 4094, 4095, 4096, 4097, 9000, 1, 2000, 2100}) {
                longKeys.add((char) ('a' + longKeys.size()) + "x".repeat(n));
            }
            shapes.add(longKeys);
            for (List<String> keys : shapes) {
                byte[] params = shuffled.apply(keys);
                String what = keys.size() + " keys like " + keys.get(keys.size() - 1);
                Check.isTrue(VERIFIER.verify(VERIFIER.sign(params)).verified(), what);
                Check.equal(keys.size(), VERIFIER.verify(VERIFIER.sign(params)).pairs().get().size(), "pairs of " + what);
                // One key repeated, at the end, where it must meet its twin in a sorted run.
                String twin = keys.get(rng.nextInt(keys.size()));
                byte[] repeated = concat(params, Check.bytes("&" + twin + "=again"));
                Check.isTrue(!VERIFIER.verify(VERIFIER.sign(repeated)).verified(), "a repeated key among " + what);
                for (String tail : new String[] {"&z=1=2", "&z", "&"}) {
                    byte[] malformed = concat(params, Check.bytes(tail));
                    Check.isTrue(!VERIFIER.verify(VERIFIER.sign(malformed)).verified(), what + " and " + tail);
                }
            }
        });

        check.test("what strict form allows and refuses", () -> {
            Object[][] rows = {
                {"", true}, {"a=1", true}, {"a=", true}, {"a+b=1", true}, {"%7E=1&~x=2", true},
                {"%e5%8c%97=1&%E5%8C%97x=2", true}, {"a=%zz&b=%&c=%FF%C0%80", true},
                {"SIGNATURE=1&sign=1&SIGN+=1&%53IGNx=1", true}, {"a=1&A=1", true},
                {"%F0%9F%98%80=1", true}, {"%F4%8F%BF%BF=1", true}, {"\u00c3\u00a9=1", true},
                {"a%26b=1&a=1", true}, {"a%3Db=1", true}, {"%00=1&a=1", true},
                {"a%=1", false}, {"%4=1", false}, {"%g0=1", false}, {"%C0%80=1", false},
                {"%F4%90%80%80=1", false}, {"%F0%9F%98=1", false}, {"%80=1", false},
                {"\u00c3=1", false}, {"a=1&a=2", false}, {"a=1&%61=2", false}, {"a+=1&a%20=2", false},
                {"=1", false}, {"a", false}, {"a=1&", false}, {"a=1=2", false},
                // Escapes and high bytes past a key's first eight bytes.
                {"abcdefgh%2B=1&abcdefgh+=2", true}, {"abcdefghij%zz=1", false},
                {"abcdefghijkl\u00c3=1", false}, {"abcdefghijklmnop+=1&abcdefghijklmnop%20=2", false},
                {"abcdefghijklmno\u00c3\u00a9=1&abcdefghijklmno%C3%A9=2", false},
                {"abcdefgh=1&abcdefgh%=2", false}, {"12345678%41=1&12345678A=2", false},
                {"SIGN=1", false}, {"%53%49%47%4E=1", false}, {"%53%49%47%4e=1&a=2", false},
            };
            for (Object[] row : rows) {
                Check.equal(row[1], ParameterForms.isStrictForm(Check.bytes((String) row[0])), (String) row[0]);
                Check.equal(row[1], VERIFIER.verify(VERIFIER.sign(Check.bytes((String) row[0]))).verified(),
                        "verifyStrict of the signed " + row[0]);
            }
        });

        check.test("verifiedPairs: each pair as sent and as decoded, in request order", () -> {
            byte[] signed = VERIFIER.sign(Check.bytes("z=1&a%26b=x+y%2Bz&bin=%FF%00&q=100%&e=&%E2%82%AC=%e2%82%ac"));
            List<SignedPair> pairs = VERIFIER.verify(signed).pairs().get();
            String[][] expected = {
                {"z", "1", "z", "1"},
                {"a&b", "x y+z", "a%26b", "x+y%2Bz"},
                {"bin", "\ufffd\u0000", "bin", "%FF%00"},
                {"q", "100%", "q", "100%"},
                {"e", "", "e", ""},
                {"\u20ac", "\u20ac", "%E2%82%AC", "%e2%82%ac"},
            };
            Check.equal(expected.length, pairs.size(), "pairs");
            for (int i = 0; i < expected.length; ++i) {
                SignedPair p = pairs.get(i);
                Check.equal(expected[i][0], p.name(), "name " + i);
                Check.equal(expected[i][1], p.value(), "value " + i);
                Check.equal(Check.bytes(expected[i][2]), p.rawName(), "rawName " + i);
                Check.equal(Check.bytes(expected[i][3]), p.rawValue(), "rawValue " + i);
            }
            Check.equal(new byte[] {(byte) 0xFF, 0}, pairs.get(2).valueBytes(), "the exact bytes of a binary value");
            pairs.get(2).valueBytes()[0] = 1;
            Check.equal(new byte[] {(byte) 0xFF, 0}, pairs.get(2).valueBytes(), "valueBytes is a copy");
            Check.throwsA(UnsupportedOperationException.class, () -> pairs.remove(0), "the list is unmodifiable");
            Map<String, String> map = VERIFIER.verify(signed).parameters().get();
            Check.equal(List.of("z", "a&b", "bin", "q", "e", "\u20ac"), new ArrayList<>(map.keySet()), "map order");
            Check.throwsA(UnsupportedOperationException.class, () -> map.put("z", "2"), "the map is unmodifiable");
            Check.equal(Optional.of(Map.of()), VERIFIER.verify(VERIFIER.sign(new byte[0])).parameters(),
                    "the empty string has no pairs");
        });

        check.test("a verification's pairs are those verified, whatever the caller's array holds later", () -> {
            byte[] signed = VERIFIER.sign(Check.bytes("to=alice&amount=1"));
            Verification v = VERIFIER.verify(signed);
            Arrays.fill(signed, (byte) 'x');
            Check.equal(Optional.of(Map.of("to", "alice", "amount", "1")), v.parameters(), "the pairs decoded later");
            Check.equal("[to=alice, amount=1]", v.pairs().get().toString(), "the pairs as sent");
        });

        check.test("values read as UTF-8 with U+FFFD for each maximal ill-formed subsequence", () -> {
            String[][] rows = {
                {"61f18080e180c26280638" + "0bf64", "a\ufffd\ufffd\ufffdb\ufffdc\ufffd\ufffdd"},
                {"f09f98", "\ufffd"}, {"e080", "\ufffd\ufffd"}, {"eda080", "\ufffd\ufffd\ufffd"},
                {"c3", "\ufffd"}, {"f4908080", "\ufffd\ufffd\ufffd\ufffd"}, {"c0af", "\ufffd\ufffd"},
                {"f09f9880", "\ud83d\ude00"}, {"efbfbd", "\ufffd"}, {"00c3a9", "\u0000\u00e9"},
            };
            for (String[] row : rows) Check.equal(row[1], Utf8.decode(Check.fromHex(row[0])), row[0]);
        });

        check.test("the String overloads take ASCII strings alone", () -> {
            String good = new String(VERIFIER.sign(Check.bytes("city=%E5%8C%97&a=1")), StandardCharsets.US_ASCII);
            Check.isTrue(VERIFIER.verify(good).verified(), "an ASCII query");
            String sigOfReplacement = new String(signatureOf(VERIFIER.sign(
                    "a=\ufffd".getBytes(StandardCharsets.UTF_8))), StandardCharsets.US_ASCII);
            String sigOfQuestionMark = new String(signatureOf(VERIFIER.sign(Check.bytes("a=?"))),
                    StandardCharsets.US_ASCII);
            String[] refused = {
                "a=\ufffd" + sigOfReplacement, // bytes FF decoded to U+FFFD; signed as EF BF BD
                "a=\ud800" + sigOfQuestionMark, // a lone surrogate, which UTF-8 writes as '?'
                new String(VERIFIER.sign("a=\u00e9".getBytes(StandardCharsets.UTF_8)), StandardCharsets.UTF_8),
            };
            for (String s : refused) {
                Check.isTrue(!VERIFIER.verify(s).verified(), "refused: " + s);
                Check.isTrue(VERIFIER.verify(s).parameters().isEmpty() && VERIFIER.verify(s).pairs().isEmpty(),
                        "no pairs for " + s);
            }
            Check.equal(Optional.of(Map.of("city", "\u5317", "a", "1")), VERIFIER.verify(good).parameters(),
                    "verifiedParameters(String)");
            Check.equal(2, VERIFIER.verify(good).pairs().get().size(), "verifiedPairs(String)");
        });

        check.test("strict checks the form before it digests anything", () -> {
            Security.insertProviderAt(new Provider("CountingMd5", "1", "MD5 that counts its bytes") {
                private static final long serialVersionUID = 1L;
                {
                    put("MessageDigest.MD5", CountingMd5.class.getName());
                }
            }, 1);
            try {
                // A verifier and a thread of their own, so that nothing digested before is reused.
                SignatureVerifier verifier = new SignatureVerifier(KEY);
                String[] failure = {null};
                Thread thread = new Thread(() -> {
                    try {
                        byte[] honest = verifier.sign(Check.bytes("amount=1&to=alice"));
                        long before = CountingMd5.BYTES.get();
                        Check.isTrue(verifier.verify(honest).verified(), "the honest string");
                        Check.isTrue(CountingMd5.BYTES.get() > before, "the provider counts what strict digests");
                        for (StrictCases.Forgery f : StrictCases.FORGERIES) {
                            byte[] forged = concat(Check.bytes(f.sent), signatureOf(verifier.sign(Check.bytes(f.signed))));
                            before = CountingMd5.BYTES.get();
                            Check.isTrue(!verifier.verify(forged).verified(), f.name);
                            Check.equal(before, CountingMd5.BYTES.get(), "bytes digested to refuse " + f.name);
                            Check.isTrue(LibraryRule.verify(verifier, forged) && CountingMd5.BYTES.get() > before, "verify digests");
                        }
                    } catch (AssertionError e) {
                        failure[0] = e.getMessage();
                    }
                });
                thread.start();
                thread.join();
                Check.equal(null, failure[0], "the first failure");
            } finally {
                Security.removeProvider("CountingMd5");
            }
        });

        check.test("null arguments throw NullPointerException", () -> {
            Check.Body[] calls = {
                () -> VERIFIER.verify((byte[]) null).parameters(),
                () -> VERIFIER.verify((byte[]) null).pairs(),
                () -> ParameterForms.isStrictForm(null),
                () -> VERIFIER.verify((String) null).parameters(),
                () -> VERIFIER.verify((String) null).pairs(),
            };
            for (int i = 0; i < calls.length; ++i) Check.throwsA(NullPointerException.class, calls[i], "call " + i);
        });

        System.exit(check.finish());
    }
}
