package com.ruxo.sales.server;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.Optional;
import java.util.Random;
import java.util.SplittableRandom;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.logging.Handler;
import java.util.logging.Level;
import java.util.logging.LogRecord;
import java.util.logging.Logger;

/**
 * The verifier over a key ring: which key verifies what, the ring's rules on labels and keys, the
 * reasons a strict verification gives for a refusal, and reading key files. Signed strings come
 * from the step-by-step model, not from the verifier under test.
 */
public final class KeyRingTest {
    // Keys no three bytes of which stand in any message the verifier writes.
    private static final byte[] NEWEST = Check.bytes("QXZJqxzjQXZJqxzjQXZJqxzjQXZJ");
    private static final byte[] MIDDLE = Check.bytes("WVUTwvutWVUTwvutWVUTwvutWVUT");
    private static final byte[] OLDEST = Check.bytes("HGFEhgfeHGFEhgfeHGFEhgfeHGFE");
    private static final byte[] OUTSIDER = Check.bytes("PONMponmPONMponmPONMponmPONM");
    private static final List<byte[]> ALL_KEYS = List.of(NEWEST, MIDDLE, OLDEST, OUTSIDER);

    private static final KeyRing RING = KeyRing.builder()
            .add("2027-01", NEWEST).add("2026.07_b", MIDDLE).add("legacy:v1", OLDEST).build();
    private static final SignatureVerifier VERIFIER = new SignatureVerifier(RING);

    private static byte[] signedUnder(byte[] key, String params) throws Exception {
        return ReferenceModel.signed(Check.bytes(params), key);
    }

    private static void expectNoKeyIn(String text, String what) {
        for (byte[] key : ALL_KEYS) {
            String k = new String(key, StandardCharsets.ISO_8859_1);
            for (int i = 0; i + 3 <= k.length(); ++i) {
                Check.isTrue(!text.contains(k.substring(i, i + 3)), what + " shows key bytes: " + text);
            }
            Check.isTrue(!text.toLowerCase().contains(Check.hex(Arrays.copyOf(key, 3))),
                    what + " shows key bytes in hex: " + text);
        }
    }

    /** `count` shuffled distinct keys, 11 bytes a pair: long enough to be digested in chunks. */
    private static String distinctKeys(int count) {
        List<String> pairs = new ArrayList<>();
        for (int i = 0; i < count; ++i) pairs.add(String.format("k%07d=1", i));
        Collections.shuffle(pairs, new Random(7));
        return String.join("&", pairs);
    }

    /** Collects what is logged to SignatureVerifier's logger while it runs. */
    private static List<LogRecord> logged(Check.Body body) throws Exception {
        Logger logger = Logger.getLogger(SignatureVerifier.class.getName());
        List<LogRecord> records = Collections.synchronizedList(new ArrayList<>());
        Handler handler = new Handler() {
            @Override
            public void publish(LogRecord record) {
                records.add(record);
            }

            @Override
            public void flush() {}

            @Override
            public void close() {}
        };
        logger.addHandler(handler);
        boolean parent = logger.getUseParentHandlers();
        logger.setUseParentHandlers(false);
        try {
            body.run();
        } finally {
            logger.removeHandler(handler);
            logger.setUseParentHandlers(parent);
        }
        return records;
    }

    public static void main(String[] args) throws Exception {
        Path work = Files.createTempDirectory("ruxo-key-ring-test");
        Check check = new Check();

        check.test("each key of the ring verifies its requests, and the result names it", () -> {
            // Short and long requests, in key order and not, strict and merely verifiable: the
            // ways the canonical string is fed to the digest again for a later key.
            String[] requests = {
                "", "a=1", "b=2&a=1", "IMSI=460001234567890&IMEI=867530912345678&PLMN=46000",
                distinctKeys(150), distinctKeys(600), "to=J%C3%BCrgen+M&n=%22&a%26b=1",
            };
            byte[][] keys = {NEWEST, MIDDLE, OLDEST};
            for (String params : requests) {
                for (int k = 0; k < keys.length; ++k) {
                    String label = RING.labels().get(k);
                    byte[] signed = signedUnder(keys[k], params);
                    String what = label + ", " + Check.show(Check.bytes(params));
                    Verification v = VERIFIER.verify(signed);
                    Check.isTrue(v.verified(), what + ": verified " + v);
                    Check.equal(Optional.of(label), v.keyLabel(), what + ": keyLabel");
                    Check.equal(Optional.empty(), v.failure(), what + ": failure");
                    Check.equal(Optional.of(label), LibraryRule.verifyingKey(VERIFIER, signed), what + ": verifyingKey");
                    Check.isTrue(LibraryRule.verify(VERIFIER, signed) && VERIFIER.verify(signed).verified(), what + ": verify");
                    Check.equal(VERIFIER.verify(signed).pairs().map(ParametersJson::of).get(),
                            ParametersJson.of(v.pairs().get()), what + ": pairs");
                    Check.isTrue(VERIFIER.verify(signed).parameters().isPresent(), what + ": parameters");
                    Check.equal(signed, VERIFIER.signWith(label, Check.bytes(params)), what + ": signWith");
                }
            }
            // The exact rule over the ring: verified by the third key, refused by the strict rule.
            byte[] repeated = signedUnder(OLDEST, "b=1&b=2&a=0&" + distinctKeys(120));
            Check.equal(Optional.of("legacy:v1"), LibraryRule.verifyingKey(VERIFIER, repeated), "a repeated key, the exact rule");
            Check.equal(Optional.of(Verification.Failure.NOT_STRICT_FORM), VERIFIER.verify(repeated).failure(),
                    "a repeated key, the strict rule");
        });

        check.test("a key not in the ring, and a key taken out of it, are refused", () -> {
            SignatureVerifier withoutOldest = new SignatureVerifier(
                    KeyRing.builder().add("2027-01", NEWEST).add("2026.07_b", MIDDLE).build());
            Object[][] rows = {
                // verifier, key, the label expected (null: refused)
                {VERIFIER, OUTSIDER, null},
                {withoutOldest, OLDEST, null},
                {withoutOldest, OUTSIDER, null},
                {withoutOldest, MIDDLE, "2026.07_b"},
                {withoutOldest, NEWEST, "2027-01"},
                {new SignatureVerifier(OLDEST), NEWEST, null},
            };
            for (String params : new String[] {"b=2&a=1", distinctKeys(200)}) {
                for (Object[] row : rows) {
                    SignatureVerifier verifier = (SignatureVerifier) row[0];
                    byte[] signed = signedUnder((byte[]) row[1], params);
                    String what = verifier + " on a request under another key, " + params.length() + " bytes";
                    Check.equal(Optional.ofNullable((String) row[2]), LibraryRule.verifyingKey(verifier, signed), what);
                    Check.equal(Optional.ofNullable((String) row[2]), verifier.verify(signed).keyLabel(), what);
                    Check.equal(row[2] != null, verifier.verify(signed).verified(), what + ": verifyStrict");
                    if (row[2] == null) {
                        Check.equal(Optional.of(Verification.Failure.SIGNATURE_MISMATCH),
                                verifier.verify(signed).failure(), what + ": the reason");
                        Check.isTrue(verifier.verify(signed).pairs().isEmpty(), what + ": no pairs");
                    }
                }
            }
        });

        check.test("labels and keys the ring refuses, with messages that show no key byte", () -> {
            byte[] zero = NEWEST.clone();
            zero[5] = 0;
            byte[] ff = NEWEST.clone();
            ff[27] = (byte) 0xFF;
            Object[][] refused = {
                // label, key, what the message says
                {"", MIDDLE, "1 to 64 characters; this one has 0"},
                {"x".repeat(65), MIDDLE, "1 to 64 characters; this one has 65"},
                {"two words", MIDDLE, "another character at index 3"},
                {"a/b", MIDDLE, "another character at index 1"},
                {"\u00e9t\u00e9", MIDDLE, "another character at index 0"},
                {"new", MIDDLE, "the key label new is given twice"},
                {"other", NEWEST, "the key labelled other is the same as the key labelled new"},
                {"short", Arrays.copyOf(MIDDLE, 27), "labelled short is exactly 28 bytes; this one has 27"},
                {"long", Arrays.copyOf(MIDDLE, 29), "labelled long is exactly 28 bytes; this one has 29"},
                {"zero", zero, "labelled zero has a 0x00 byte at offset 5"},
                {"ff", ff, "labelled ff has a 0xFF byte at offset 27"},
            };
            for (Object[] row : refused) {
                KeyRing.Builder builder = KeyRing.builder().add("new", NEWEST);
                String label = (String) row[0];
                IllegalArgumentException e = Check.throwsA(IllegalArgumentException.class,
                        () -> builder.add(label, (byte[]) row[1]), "label " + label);
                Check.isTrue(e.getMessage().contains((String) row[2]), label + ": the message: " + e.getMessage());
                expectNoKeyIn(e.getMessage(), "the message for " + label);
                Check.equal(List.of("new"), builder.build().labels(), label + ": the builder keeps what it had");
            }
            Check.throwsA(IllegalStateException.class, () -> KeyRing.builder().build(), "an empty ring");
            String longest = "Az09._:-".repeat(8);
            Check.equal(List.of(longest, "1"), KeyRing.builder().add(longest, NEWEST).add("1", MIDDLE).build().labels(),
                    "64 characters, every kind allowed");
        });

        check.test("the ring holds copies; labels in order, and nothing but labels shown", () -> {
            byte[] key = MIDDLE.clone();
            KeyRing.Builder builder = KeyRing.builder().add("b", key).add("a", NEWEST);
            key[0] = 'x';
            KeyRing ring = builder.build();
            SignatureVerifier verifier = new SignatureVerifier(ring);
            Check.equal(Optional.of("b"), LibraryRule.verifyingKey(verifier, signedUnder(MIDDLE, "a=1")), "after the change");
            Check.equal(List.of("b", "a"), ring.labels(), "the labels, in the order added");
            Check.equal(List.of("b", "a"), verifier.keyLabels(), "the verifier's labels");
            Check.equal(2, ring.size(), "size");
            Check.throwsA(UnsupportedOperationException.class, () -> ring.labels().add("c"), "labels() is unmodifiable");
            Check.equal(signedUnder(MIDDLE, "b=2&a=1"), verifier.sign(Check.bytes("b=2&a=1")), "sign: the newest key");
            Check.throwsA(IllegalArgumentException.class, () -> verifier.signWith("c", Check.bytes("a=1")), "signWith c");
            for (String shown : new String[] {ring.toString(), verifier.toString(), VERIFIER.toString()}) {
                expectNoKeyIn(shown, "toString");
                Check.isTrue(shown.contains("b") || shown.contains("legacy:v1"), "toString names the labels: " + shown);
            }
            Check.equal("KeyRing[b, a]", ring.toString(), "the ring's toString");
        });

        check.test("the byte constructor: one key labelled default, any byte a key may hold", () -> {
            byte[] endsInNewline = OLDEST.clone();
            endsInNewline[27] = '\n';
            for (byte[] key : new byte[][] {OLDEST, endsInNewline}) {
                SignatureVerifier verifier = new SignatureVerifier(key);
                Check.equal(List.of(SignatureVerifier.DEFAULT_KEY_LABEL), verifier.keyLabels(), "labels");
                Check.equal(Optional.of("default"), verifier.verify(signedUnder(key, "a=1")).keyLabel(), "label");
            }
        });

        check.test("why strict verification refused a string, in order", () -> {
            byte[] typical = signedUnder(NEWEST, "amount=1&to=alice");
            String sig = new String(typical, typical.length - 38, 38, StandardCharsets.ISO_8859_1);
            String hex = sig.substring(6);
            String wrong = "&SIGN=" + (hex.startsWith("0") ? "1" : "0") + hex.substring(1);
            Object[][] rows = {
                {"amount=1&to=\u00e9lise" + sig, Verification.Failure.NOT_ASCII},
                {"no=signature&t\u00f6=x", Verification.Failure.NOT_ASCII},
                {"", Verification.Failure.NO_SIGNATURE},
                {"amount=1&to=alice", Verification.Failure.NO_SIGNATURE},
                {"amount=1&to=alice&SIGN=" + hex.toUpperCase(), Verification.Failure.NO_SIGNATURE},
                {"amount=1&to=alice&SIGN=" + hex.substring(1), Verification.Failure.NO_SIGNATURE},
                {"amount=1&to=alice" + sig + "\n", Verification.Failure.NO_SIGNATURE},
                {"amount=1=000&to=alice" + sig, Verification.Failure.NOT_NORMAL_FORM},
                {"to=alice&&amount=1" + sig, Verification.Failure.NOT_NORMAL_FORM},
                {"SIGN=x&amount" + sig, Verification.Failure.NOT_NORMAL_FORM},
                {"=1" + wrong, Verification.Failure.NOT_NORMAL_FORM},
                {"SIGN=x&amount=1" + sig, Verification.Failure.NOT_STRICT_FORM},
                {"a=1&a=2" + sig, Verification.Failure.NOT_STRICT_FORM},
                {"a=1&%61=2" + wrong, Verification.Failure.NOT_STRICT_FORM},
                {"%zz=1" + sig, Verification.Failure.NOT_STRICT_FORM},
                {"amount=1&to=alice" + wrong, Verification.Failure.SIGNATURE_MISMATCH},
                {"amount=2&to=alice" + sig, Verification.Failure.SIGNATURE_MISMATCH},
            };
            for (Object[] row : rows) {
                String s = (String) row[0];
                Verification v = VERIFIER.verify(s);
                Check.equal(Optional.of(row[1]), v.failure(), "the reason for " + s);
                Check.isTrue(!v.verified() && v.keyLabel().isEmpty() && v.pairs().isEmpty(), "refused: " + v);
                if (row[1] != Verification.Failure.NOT_ASCII) {
                    Check.equal(v, VERIFIER.verify(Check.bytes(s)), "the byte[] overload on " + s);
                }
            }
        });

        check.test("the reasons agree with normal and strict form on random strings and large ones", () -> {
            SplittableRandom rng = new SplittableRandom(0x5eed0007L);
            List<byte[]> inputs = new ArrayList<>();
            for (byte[] alphabet : RandomParams.ALPHABETS) {
                for (int i = 0; i < 2000; ++i) inputs.add(RandomParams.text(rng, alphabet, 40));
            }
            // From 1 MiB on a first pass checks normal form alone.
            String big = distinctKeys(100_000);
            inputs.add(Check.bytes(big + "&x=1=2"));
            inputs.add(Check.bytes(big + "&k0000007=2"));
            inputs.add(Check.bytes("SIGN=1&" + big + "&x"));
            for (byte[] params : inputs) {
                // The model's exchange sort takes n^2 steps: the large ones are signed by the ring.
                byte[] signed = params.length < 1000 ? ReferenceModel.signed(params, OLDEST)
                        : VERIFIER.signWith("legacy:v1", params);
                Optional<Verification.Failure> expected = !ParameterForms.isNormalForm(params)
                        ? Optional.of(Verification.Failure.NOT_NORMAL_FORM)
                        : !ParameterForms.isStrictForm(params) ? Optional.of(Verification.Failure.NOT_STRICT_FORM)
                        : Optional.empty();
                Verification v = VERIFIER.verify(signed);
                Check.equal(expected, v.failure(), "the reason for " + Check.show(params));
                Check.equal(expected.isEmpty() ? Optional.of("legacy:v1") : Optional.empty(), v.keyLabel(),
                        "the label for " + Check.show(params));
            }
        });

        check.test("key files: the command line's messages, never a key byte, and its warning", () -> {
            List<String[]> refused = new ArrayList<>(KeyFileCases.refused(work, NEWEST));
            refused.add(new String[] {work.toString(), "cannot read " + work + ": Is a directory"});
            Path missing = work.resolve("missing.key");
            for (String[] row : refused) {
                Path path = Paths.get(row[0]);
                String expected = row[1];
                IOException e = Check.throwsA(IOException.class, () -> SignatureVerifier.fromKeyFile(path), "" + path);
                Check.equal(expected, e.getMessage(), "fromKeyFile's message");
                IOException inRing = Check.throwsA(IOException.class,
                        () -> KeyRing.builder().add("a", MIDDLE).addKeyFile("b", path), "addKeyFile " + path);
                Check.equal(expected, inRing.getMessage(), "addKeyFile's message");
                expectNoKeyIn(e.getMessage(), "the message for " + path);
            }
            Path good = write(work, "good.key", NEWEST);
            List<LogRecord> quiet = logged(() -> Check.equal(Optional.of("default"),
                    LibraryRule.verifyingKey(SignatureVerifier.fromKeyFile(good), signedUnder(NEWEST, "a=1")), "a good key file"));
            Check.equal(0, quiet.size(), "nothing logged for a good key file");
            for (int ending : new int[] {'\n', '\r'}) {
                byte[] odd = NEWEST.clone();
                odd[27] = (byte) ending;
                Path file = write(work, "ending.key", odd);
                List<LogRecord> records = logged(() -> {
                    SignatureVerifier v = new SignatureVerifier(KeyRing.builder().addKeyFile("odd", file).build());
                    Check.equal(Optional.of("odd"), LibraryRule.verifyingKey(v, signedUnder(odd, "a=1")), "the key is accepted");
                });
                Check.equal(1, records.size(), "one warning");
                Check.equal(Level.WARNING, records.get(0).getLevel(), "its level");
                Check.equal("warning: " + file + " ends in a line-ending byte (" + (ending == '\n' ? "0x0A" : "0x0D")
                        + ") at offset 27; if the key is 27 bytes and a newline, write it without the newline.",
                        records.get(0).getMessage(), "the warning");
            }
            Check.throwsA(IllegalArgumentException.class,
                    () -> KeyRing.builder().addKeyFile("a", good).addKeyFile("b", write(work, "same.key", NEWEST)),
                    "two files of one key");
            Check.throwsA(IllegalArgumentException.class,
                    () -> KeyRing.builder().addKeyFile("a b", missing), "a bad label, checked before the file");
        });

        check.test("null arguments throw NullPointerException", () -> {
            Check.Body[] calls = {
                () -> KeyRing.builder().add(null, NEWEST),
                () -> KeyRing.builder().add("a", null),
                () -> KeyRing.builder().addKeyFile(null, work),
                () -> KeyRing.builder().addKeyFile("a", null),
                () -> new SignatureVerifier((KeyRing) null),
                () -> SignatureVerifier.fromKeyFile(null),
                () -> VERIFIER.signWith(null, new byte[0]),
                () -> VERIFIER.signWith("2027-01", null),
                () -> LibraryRule.verifyingKey(VERIFIER, (byte[]) null),
                () -> VERIFIER.verify((byte[]) null),
                () -> VERIFIER.verify((String) null),
            };
            for (int i = 0; i < calls.length; ++i) Check.throwsA(NullPointerException.class, calls[i], "call " + i);
        });

        check.test("one ring's verifier on many threads names the right key for each request", () -> {
            byte[][] keys = {NEWEST, MIDDLE, OLDEST, OUTSIDER};
            String[] labels = {"2027-01", "2026.07_b", "legacy:v1", null};
            SplittableRandom rng = new SplittableRandom(0x5eed0008L);
            List<byte[]> inputs = new ArrayList<>();
            List<String> expected = new ArrayList<>();
            for (int i = 0; i < 2000; ++i) {
                int k = rng.nextInt(keys.length);
                String params = i % 100 == 0 ? distinctKeys(120) : "a=" + i + "&b=" + rng.nextInt();
                inputs.add(signedUnder(keys[k], params));
                expected.add(labels[k]);
            }
            ExecutorService pool = Executors.newFixedThreadPool(8);
            try {
                List<Future<String>> results = new ArrayList<>();
                for (int t = 0; t < 8; ++t) {
                    final int offset = t * 250;
                    results.add(pool.submit(() -> {
                        for (int n = 0; n < inputs.size(); ++n) {
                            int i = (n + offset) % inputs.size();
                            Optional<String> want = Optional.ofNullable(expected.get(i));
                            if (!want.equals(VERIFIER.verify(inputs.get(i)).keyLabel())) return "strict " + i;
                            if (!want.equals(LibraryRule.verifyingKey(VERIFIER, inputs.get(i)))) return "plain " + i;
                        }
                        return "";
                    }));
                }
                for (Future<String> r : results) Check.equal("", r.get(), "a thread's first mismatch");
            } finally {
                pool.shutdownNow();
            }
        });

        int status = check.finish();
        try (java.util.stream.Stream<Path> files = Files.walk(work)) {
            files.sorted(java.util.Comparator.reverseOrder()).forEach(path -> path.toFile().delete());
        }
        System.exit(status);
    }

    private static Path write(Path dir, String name, byte[] bytes) throws IOException {
        return Files.write(dir.resolve(name), bytes);
    }
}
