package com.ruxo.sales.server;

import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.SplittableRandom;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;

/**
 * SignatureVerifier's contract: the key rules, the canonical and signed strings against the
 * step-by-step model, what verify accepts and rejects, normal form, and use from many threads.
 */
public final class SignatureVerifierTest {
    // No three bytes of this key stand in any message the verifier writes.
    private static final byte[] KEY = Check.bytes("QXZJqxzjQXZJqxzjQXZJqxzjQXZJ");

    private static final SignatureVerifier VERIFIER = new SignatureVerifier(KEY);

    private static byte[] concat(byte[] a, byte[] b) {
        byte[] out = Arrays.copyOf(a, a.length + b.length);
        System.arraycopy(b, 0, out, a.length, b.length);
        return out;
    }

    private static byte[] signatureOf(byte[] signed) {
        return Arrays.copyOfRange(signed, signed.length - 38, signed.length);
    }

    private static void expectNoKeyIn(String text, String what) {
        String key = new String(KEY, StandardCharsets.ISO_8859_1);
        for (int i = 0; i + 3 <= key.length(); ++i) {
            Check.isTrue(!text.contains(key.substring(i, i + 3)), what + " shows key bytes: " + text);
        }
        Check.isTrue(!text.toLowerCase().contains(Check.hex(Arrays.copyOf(KEY, 3))),
                what + " shows key bytes in hex: " + text);
    }

    public static void main(String[] args) {
        Check check = new Check();

        check.test("keys the client's build refuses are refused, naming no key byte", () -> {
            Object[][] refused = {
                {"no byte", new byte[0]},
                {"27 bytes", Arrays.copyOf(KEY, 27)},
                {"29 bytes", Arrays.copyOf(KEY, 29)},
                {"0x00 at offset 0", withByte(0, 0x00)},
                {"0x00 at offset 27", withByte(27, 0x00)},
                {"0xFF at offset 13", withByte(13, 0xFF)},
                {"0xFF at offset 27", withByte(27, 0xFF)},
            };
            for (Object[] row : refused) {
                IllegalArgumentException e = Check.throwsA(IllegalArgumentException.class,
                        () -> new SignatureVerifier((byte[]) row[1]), (String) row[0]);
                expectNoKeyIn(e.getMessage(), "the message for " + row[0]);
            }
            Check.isTrue(Check.throwsA(IllegalArgumentException.class,
                    () -> new SignatureVerifier(withByte(5, 0x00)), "0x00").getMessage()
                    .contains("offset 5"), "the message names the offset");
            // 0x01 and 0xFE are valid key bytes.
            byte[] edges = withByte(0, 0x01);
            edges[27] = (byte) 0xFE;
            new SignatureVerifier(edges);
        });

        check.test("the key is copied: changing the caller's array changes nothing", () -> {
            byte[] key = KEY.clone();
            SignatureVerifier verifier = new SignatureVerifier(key);
            byte[] before = verifier.sign(Check.bytes("b=2&a=1"));
            key[0] = 'x';
            Check.equal(before, verifier.sign(Check.bytes("b=2&a=1")), "signed after the change");
        });

        check.test("canonical strings of the tokenizer's quirks", () -> {
            String[][] rows = {
                {"", ""},
                {"b=2&a=1", "a=1&b=2"},
                {"a=1&&", "&=&a=1"},
                {"a=1&", "a=1"},
                {"&a=1", "a=1"},
                {"&", "&="},
                {"&&", "&="},
                {"a=1&&&b=2", "a=1&b=2"},
                {"a=b=c", "a=b"},
                {"=v", "v="},
                {"=", "=="},
                {"a==", "a=="},
                {"a==1", "a=1"},
                {"flag", "flag="},
                {"b=1&b=2&a=0", "a=0&b=2&b=1"},
                {"ab=1&a=2&B=3", "B=3&a=2&ab=1"},
                {"\u0080=1&\u007f=2&\u00ff=3", "\u007f=2&\u0080=1&\u00ff=3"},
                // A 0x00 byte is an ordinary byte here (the library never receives one).
                {"a=\u0000&b=1&\u0000=2", "\u0000=2&a=\u0000&b=1"},
            };
            for (String[] row : rows) {
                byte[] params = Check.bytes(row[0]);
                Check.equal(Check.bytes(row[1]), LibraryRule.canonical(params), "canonical of " + Check.show(params));
                Check.equal(ReferenceModel.canonical(params), LibraryRule.canonical(params),
                        "the model's canonical of " + Check.show(params));
                Check.equal(ReferenceModel.signed(params, KEY), VERIFIER.sign(params),
                        "signed " + Check.show(params));
            }
        });

        check.test("random strings over the fuzzers' alphabets, as the step-by-step model", () -> {
            SplittableRandom rng = new SplittableRandom(0x5eed0002L);
            for (byte[] alphabet : RandomParams.ALPHABETS) {
                for (int i = 0; i < 3000; ++i) {
                    byte[] params = RandomParams.text(rng, alphabet, i % 50 == 0 ? 400 : 60);
                    Check.equal(ReferenceModel.canonical(params), LibraryRule.canonical(params),
                            "canonical of " + Check.show(params));
                    byte[] signed = VERIFIER.sign(params);
                    Check.equal(ReferenceModel.signed(params, KEY), signed, "signed " + Check.show(params));
                    Check.isTrue(LibraryRule.verify(VERIFIER, signed), "verify of " + Check.show(signed));
                    Check.equal(ParameterForms.isStrictForm(params), VERIFIER.verify(signed).verified(),
                            "verifyStrict of " + Check.show(signed));
                }
            }
        });

        check.test("malformed signatures give false", () -> {
            byte[] good = VERIFIER.sign(Check.bytes("b=2&a=1"));
            String g = new String(good, StandardCharsets.ISO_8859_1);
            String params = "b=2&a=1";
            String hex = g.substring(g.length() - 32);
            String[] bad = {
                "",
                params,
                params + "&SIGN=",
                params + "&SIGN=" + hex.substring(1),
                params + "&SIGN=" + hex + "0",
                params + "&SIGN=" + hex.toUpperCase(),
                params + "&SIGN=" + hex.substring(0, 31) + "g",
                params + "&SIGN=" + hex + "\n",
                params + "&SIGN=" + hex + " ",
                params + "&SIGN= " + hex.substring(1),
                params + "&sign=" + hex,
                params + "&SIGN:" + hex,
                params + "SIGN=" + hex,
                g + "&SIGN=" + hex,
                params + "&SIGN=" + hex + "&SIGN=" + hex,
                "&SIGN=" + hex,
            };
            for (String s : bad) {
                Check.isTrue(!LibraryRule.verify(VERIFIER, Check.bytes(s)), "verify of " + s);
                Check.isTrue(!VERIFIER.verify(Check.bytes(s)).verified(), "verifyStrict of " + s);
            }
            SignatureVerifier other = new SignatureVerifier(withByte(0, 'R'));
            Check.isTrue(!LibraryRule.verify(other, good), "another key's verify");
            Check.isTrue(LibraryRule.verify(VERIFIER, good), "the good string");
        });

        check.test("verify splits at the last marker", () -> {
            byte[] params = Check.bytes("a=1&SIGN=0123456789abcdef0123456789abcdef");
            byte[] signed = VERIFIER.sign(params);
            Check.isTrue(LibraryRule.verify(VERIFIER, signed), "a string whose params hold &SIGN=");
            Check.isTrue(!LibraryRule.verify(VERIFIER, params), "its params alone");
        });

        check.test("every changed byte is caught unless the canonical string stays the same", () -> {
            byte[] params = Check.bytes("IMSI=460001234567890&IMEI=867530912345678&b=x&a=1");
            byte[] signed = VERIFIER.sign(params);
            byte[] canonical = LibraryRule.canonical(params);
            int caught = 0;
            for (int at = 0; at < signed.length; ++at) {
                for (int replacement : new int[] {signed[at] ^ 0x01, signed[at] ^ 0x20, '&', '=', 'a', '0'}) {
                    if ((byte) replacement == signed[at]) continue;
                    byte[] changed = signed.clone();
                    changed[at] = (byte) replacement;
                    boolean good = LibraryRule.verify(VERIFIER, changed);
                    if (at < params.length) {
                        byte[] changedParams = Arrays.copyOf(changed, params.length);
                        boolean sameCanonical = Arrays.equals(canonical, LibraryRule.canonical(changedParams));
                        Check.equal(sameCanonical, good, "verify of " + Check.show(changed));
                    } else {
                        Check.isTrue(!good, "verify with a changed signature " + Check.show(changed));
                    }
                    if (!good) ++caught;
                }
            }
            Check.isTrue(caught > 4 * signed.length, "most changes are caught (" + caught + ")");
        });

        check.test("strings the tokenizer reads differently verify, but not strictly", () -> {
            byte[] signed = VERIFIER.sign(Check.bytes("amount=1&to=alice"));
            Check.isTrue(VERIFIER.verify(signed).verified(), "the signed request itself");
            String[] moved = {
                "amount=1=000&to=alice",
                "amount==1&to=alice",
                "amount=1&to=alice=mallory",
                "=amount=1&to=alice",
                "to=alice&amount=1&",
                "to=alice&&amount=1",
            };
            for (String s : moved) {
                byte[] forged = concat(Check.bytes(s), signatureOf(signed));
                Check.isTrue(LibraryRule.verify(VERIFIER, forged), "verify of " + s + " (the exact rule)");
                Check.isTrue(!VERIFIER.verify(forged).verified(), "verifyStrict of " + s);
            }
        });

        check.test("normal form", () -> {
            String[] normal = {"", "a=1", "a=", "a=1&b=2", "a=1&a=1", "SIGN=x&a=1", "a=%3D", "a b=c d"};
            String[] notNormal = {
                "&", "a", "=1", "=", "a==1", "a=1=2", "a=1&", "&a=1", "a=1&&b=2", "a&b=1", "a=1&=2"
            };
            for (String s : normal) Check.isTrue(ParameterForms.isNormalForm(Check.bytes(s)), s);
            for (String s : notNormal) Check.isTrue(!ParameterForms.isNormalForm(Check.bytes(s)), s);
        });

        check.test("null arguments throw NullPointerException", () -> {
            Check.Body[] calls = {
                () -> new SignatureVerifier((byte[]) null),
                () -> LibraryRule.canonical(null),
                () -> VERIFIER.sign(null),
                () -> LibraryRule.verify(VERIFIER, (byte[]) null),
                () -> LibraryRule.verify(null, new byte[0]),
                () -> LibraryRule.verifyingKey(null, new byte[0]),
                () -> VERIFIER.verify((byte[]) null).verified(),
                () -> VERIFIER.verify((String) null).verified(),
                () -> ParameterForms.isNormalForm(null),
            };
            for (int i = 0; i < calls.length; ++i) {
                Check.throwsA(NullPointerException.class, calls[i], "call " + i);
            }
        });

        check.test("one verifier used from many threads gives single-thread results", () -> {
            SplittableRandom rng = new SplittableRandom(0x5eed0003L);
            List<byte[]> inputs = new ArrayList<>();
            for (int i = 0; i < 4000; ++i) inputs.add(RandomParams.pairs(rng, 60, 1 + i % 8));
            List<byte[]> expected = new ArrayList<>();
            for (byte[] p : inputs) expected.add(VERIFIER.sign(p));
            ExecutorService pool = Executors.newFixedThreadPool(8);
            try {
                List<Future<String>> results = new ArrayList<>();
                for (int t = 0; t < 8; ++t) {
                    final int offset = t * 500;
                    results.add(pool.submit(() -> {
                        for (int k = 0; k < inputs.size(); ++k) {
                            int i = (k + offset) % inputs.size();
                            if (!Arrays.equals(expected.get(i), VERIFIER.sign(inputs.get(i)))) return "sign " + i;
                            if (!LibraryRule.verify(VERIFIER, expected.get(i))) return "verify " + i;
                        }
                        return "";
                    }));
                }
                for (Future<String> r : results) Check.equal("", r.get(), "a thread's first mismatch");
            } finally {
                pool.shutdownNow();
            }
        });

        check.test("toString shows no key", () -> expectNoKeyIn(VERIFIER.toString(), "toString"));

        System.exit(check.finish());
    }

    private static byte[] withByte(int offset, int value) {
        byte[] key = KEY.clone();
        key[offset] = (byte) value;
        return key;
    }
}
