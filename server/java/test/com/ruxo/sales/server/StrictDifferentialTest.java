package com.ruxo.sales.server;

import java.io.ByteArrayOutputStream;
import java.io.File;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.SplittableRandom;

/**
 * The strict rule on both sides: ruxo-sign's --verify --strict and --parameters against
 * the verifier's verify and its pairs, line by line, over the forgeries, every order of the small
 * sets, honest requests from standard encoders and random strings of separators, escapes and
 * bytes that are not UTF-8.
 *
 * <p>Usage: StrictDifferentialTest KEY_FILE COMMAND... (the tool, perhaps after an emulator).
 */
public final class StrictDifferentialTest {
    private static List<String> command;
    private static String keyFile;

    // The tool's output lines for one string per line of standard input.
    private static List<byte[]> tool(List<byte[]> inputs, String mode) throws Exception {
        File in = File.createTempFile("ruxo-strict", ".in");
        File out = File.createTempFile("ruxo-strict", ".out");
        try {
            ByteArrayOutputStream lines = new ByteArrayOutputStream();
            for (byte[] input : inputs) {
                lines.writeBytes(input);
                lines.write('\n');
            }
            Files.write(in.toPath(), lines.toByteArray());
            List<String> full = new ArrayList<>(command);
            full.addAll(List.of("--key-file", keyFile, mode));
            if (mode.equals("--verify")) full.add("--strict");
            Process p = new ProcessBuilder(full).redirectInput(in).redirectOutput(out)
                    .redirectError(ProcessBuilder.Redirect.INHERIT).start();
            final int status = p.waitFor();
            Check.isTrue(status == 0 || status == 1, "the tool's exit status " + status);
            List<byte[]> answers = new ArrayList<>();
            byte[] all = Files.readAllBytes(out.toPath());
            int from = 0;
            for (int i = 0; i < all.length; ++i) {
                if (all[i] == '\n') {
                    answers.add(Arrays.copyOfRange(all, from, i));
                    from = i + 1;
                }
            }
            Check.equal(inputs.size(), answers.size(), "lines from the tool");
            return answers;
        } finally {
            in.delete();
            out.delete();
        }
    }

    private static void expectAgreement(SignatureVerifier verifier, List<byte[]> inputs) throws Exception {
        List<byte[]> strict = tool(inputs, "--verify");
        List<byte[]> parameters = tool(inputs, "--parameters");
        int accepted = 0;
        for (int i = 0; i < inputs.size(); ++i) {
            final byte[] s = inputs.get(i);
            final boolean good = verifier.verify(s).verified();
            accepted += good ? 1 : 0;
            Check.equal(Check.bytes(good ? "ok" : "bad"), strict.get(i), "--verify --strict of " + Check.show(s));
            Check.equal(verifier.verify(s).pairs().map(ParametersJson::of).orElse(Check.bytes("bad")),
                    parameters.get(i), "--parameters of " + Check.show(s));
        }
        Check.isTrue(accepted > 0 && accepted < inputs.size(), accepted + " of " + inputs.size() + " accepted");
    }

    // A string the tool reads as one line: no "\n", no zero byte, no "\r" at its end.
    private static boolean oneLine(byte[] s) {
        for (byte b : s) {
            if (b == '\n' || b == 0) return false;
        }
        return s.length == 0 || s[s.length - 1] != '\r';
    }

    public static void main(String[] args) throws Exception {
        keyFile = args[0];
        command = Arrays.asList(args).subList(1, args.length);
        final SignatureVerifier verifier = new SignatureVerifier(SigningVectors.key(keyFile));
        Check check = new Check();

        check.test("forgeries and every order of the small sets", () -> {
            List<byte[]> inputs = new ArrayList<>();
            for (StrictCases.Forgery f : StrictCases.FORGERIES) {
                byte[] signed = verifier.sign(Check.bytes(f.signed));
                byte[] sent = Check.bytes(f.sent);
                byte[] forged = Arrays.copyOf(sent, sent.length + 38);
                System.arraycopy(signed, signed.length - 38, forged, sent.length, 38);
                inputs.add(forged);
                inputs.add(signed);
            }
            for (List<String> set : StrictCases.SMALL_SETS) {
                for (List<String> order : StrictCases.orders(set)) {
                    inputs.add(verifier.sign(Check.bytes(String.join("&", order))));
                }
            }
            expectAgreement(verifier, inputs);
        });

        check.test("honest requests from standard encoders", () -> {
            List<byte[]> inputs = new ArrayList<>();
            for (StrictCases.Honest h : StrictCases.honest(new SplittableRandom(0x5eed0016L), 2000)) {
                inputs.add(verifier.sign(Check.bytes(h.query)));
            }
            inputs.add(Check.bytes("a=1&SIGN=0123456789abcdef0123456789abcdef")); // a wrong signature
            expectAgreement(verifier, inputs);
        });

        check.test("random strings of separators, escapes and other bytes", () -> {
            final byte[][] alphabets = {
                Check.bytes("a&=%+6F1S"),
                Check.bytes("ab=&%2B%41%61+"),
                Check.bytes("a=&%C3%A9\u00c3\u00a9%ED%A0%80%F0%9F%98%80"),
                Check.bytes("a=&\u0080\u00bf\u00c2\u00e0\u00ed\u00f0\u00f4\u00ff%\t\""),
            };
            SplittableRandom rng = new SplittableRandom(0x5eed0017L);
            List<byte[]> inputs = new ArrayList<>();
            for (byte[] alphabet : alphabets) {
                for (int i = 0; i < 3000; ++i) {
                    byte[] params = RandomParams.text(rng, alphabet, 30);
                    if (oneLine(params)) inputs.add(verifier.sign(params));
                }
            }
            expectAgreement(verifier, inputs);
        });

        System.exit(check.finish());
    }
}
