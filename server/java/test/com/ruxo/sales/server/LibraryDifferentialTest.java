package com.ruxo.sales.server;

import java.io.BufferedReader;
import java.io.BufferedWriter;
import java.io.File;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.SplittableRandom;

/**
 * The verifier against the shipped library, libruxo_core, through a small C driver that answers
 * with the exported toolkit's canonical string and getSignedString's signed string for each input
 * (with the key the library was built with). Inputs: random byte strings over the alphabets of the
 * library's randomized tests and fuzzer, random requests with repeated keys, and large hostile
 * requests, among them keys repeated in rounds of descending key order.
 *
 * <p>Usage: LibraryDifferentialTest KEY_FILE DRIVER_COMMAND... (an emulator and its arguments may
 * come before the driver).
 */
public final class LibraryDifferentialTest {
    private static List<String> driver;
    private static SignatureVerifier verifier;

    /** The library's canonical and signed strings of each input, in order. */
    private static List<byte[][]> library(List<byte[]> inputs) throws Exception {
        File in = File.createTempFile("ruxo-differential", ".in");
        File out = File.createTempFile("ruxo-differential", ".out");
        try {
            try (BufferedWriter w = Files.newBufferedWriter(in.toPath(), StandardCharsets.US_ASCII)) {
                for (byte[] input : inputs) {
                    w.write(Check.hex(input));
                    w.write('\n');
                }
            }
            Process p = new ProcessBuilder(driver)
                    .redirectInput(in)
                    .redirectOutput(out)
                    .redirectError(ProcessBuilder.Redirect.INHERIT)
                    .start();
            int status = p.waitFor();
            if (status != 0) throw new AssertionError("the driver exited with status " + status);
            List<byte[][]> answers = new ArrayList<>();
            try (BufferedReader r = Files.newBufferedReader(out.toPath(), StandardCharsets.US_ASCII)) {
                for (String line; (line = r.readLine()) != null; ) {
                    String[] fields = line.split("\t", -1);
                    answers.add(new byte[][] {Check.fromHex(fields[0]), Check.fromHex(fields[1])});
                }
            }
            Check.equal(inputs.size(), answers.size(), "answers from the driver");
            return answers;
        } finally {
            in.delete();
            out.delete();
        }
    }

    private static void expectAgreement(List<byte[]> inputs) throws Exception {
        List<byte[][]> answers = library(inputs);
        for (int i = 0; i < inputs.size(); ++i) {
            byte[] params = inputs.get(i);
            Check.equal(answers.get(i)[0], LibraryRule.canonical(params), "canonical of " + Check.show(params));
            Check.equal(answers.get(i)[1], verifier.sign(params), "signed " + Check.show(params));
            Check.isTrue(LibraryRule.verify(verifier, answers.get(i)[1]), "verify of the library's " + Check.show(params));
        }
    }

    public static void main(String[] args) throws Exception {
        verifier = new SignatureVerifier(SigningVectors.key(args[0]));
        driver = Arrays.asList(args).subList(1, args.length);
        Check check = new Check();

        check.test("random byte strings over the fuzzers' alphabets", () -> {
            SplittableRandom rng = new SplittableRandom(0x5eed0004L);
            List<byte[]> inputs = new ArrayList<>();
            for (byte[] alphabet : RandomParams.ALPHABETS) {
                for (int i = 0; i < 4000; ++i) {
                    byte[] text = RandomParams.text(rng, alphabet, i % 20 == 0 ? 600 : 60);
                    inputs.add(text);
                }
            }
            expectAgreement(inputs);
        });

        check.test("random requests with repeated keys", () -> {
            SplittableRandom rng = new SplittableRandom(0x5eed0005L);
            List<byte[]> inputs = new ArrayList<>();
            for (int i = 0; i < 3000; ++i) inputs.add(RandomParams.pairs(rng, i % 10 == 0 ? 400 : 30, 1 + i % 10));
            expectAgreement(inputs);
        });

        check.test("keys repeated in rounds of descending key order, a million pairs", () ->
                expectAgreement(List.of(RandomParams.descendingRounds(1000, 1000))));

        check.test("other large shapes", () -> {
            StringBuilder alternating = new StringBuilder();
            for (int i = 0; i < 200_000; ++i) alternating.append(i == 0 ? "" : "&").append(i % 3 == 0 ? "a=" : "m=").append(i);
            expectAgreement(List.of(
                    RandomParams.descendingRounds(200_000, 1),
                    RandomParams.descendingRounds(3, 100_000),
                    Check.bytes(alternating.toString())));
        });

        System.exit(check.finish());
    }
}
