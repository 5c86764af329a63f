package com.ruxo.sales.server;

import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * The command-line contract shared by ruxo-sign and ruxo-verify.jar, run against a real process:
 * options and usage errors, --key-file's checks and messages, several key files, standard input's
 * lines, zero bytes, outputs and exit statuses, --parameters, --version, and the published
 * signing, strict and key ring vectors through standard input. Expected strings come from
 * SignatureVerifier (itself checked against the library and the vectors).
 *
 * <p>Usage: CommandLineTest --name NAME --version VERSION --key KEY_FILE --second-key KEY_FILE
 * --vectors VECTORS_FILE --strict-vectors STRICT_VECTORS_FILE --ring-vectors RING_VECTORS_FILE
 * --builtin-key none|KEY_FILE -- COMMAND... NAME is the prefix of the tool's messages and VERSION
 * the project's version; --second-key is the ring vectors' new key; --builtin-key names the key the
 * tool carries when no --key-file is given, or none.
 */
public final class CommandLineTest {
    private static String name;
    private static String version;
    private static String keyFile;
    private static String secondKeyFile;
    private static byte[] key;
    private static String builtinKeyFile; // null: the tool carries no key
    private static List<SigningVectors.Vector> vectors;
    private static List<StrictVectors.Vector> strictVectors;
    private static List<RingVectors.Vector> ringVectors;
    private static List<String> command;
    private static Path work;
    private static final List<byte[]> everything = new ArrayList<>();

    /** What one run of the tool gave. */
    static final class Result {
        final int status;
        final byte[] out;
        final String err;

        Result(int status, byte[] out, String err) {
            this.status = status;
            this.out = out;
            this.err = err;
        }

        @Override
        public String toString() {
            return "status " + status + ", stdout " + Check.show(out) + ", stderr " + Check.show(Check.bytes(err));
        }
    }

    static Result run(byte[] stdin, String... args) throws Exception {
        File in = Files.createTempFile(work, "stdin", "").toFile();
        File out = Files.createTempFile(work, "stdout", "").toFile();
        File err = Files.createTempFile(work, "stderr", "").toFile();
        Files.write(in.toPath(), stdin);
        List<String> full = new ArrayList<>(command);
        full.addAll(Arrays.asList(args));
        Process p = new ProcessBuilder(full).redirectInput(in).redirectOutput(out).redirectError(err).start();
        int status = p.waitFor();
        Result r = new Result(status, Files.readAllBytes(out.toPath()),
                new String(Files.readAllBytes(err.toPath()), StandardCharsets.ISO_8859_1));
        everything.add(r.out);
        everything.add(Check.bytes(r.err));
        return r;
    }

    static Result run(String... args) throws Exception {
        return run(new byte[0], args);
    }

    private static void expect(Result r, int status, byte[] out, String what) {
        Check.isTrue(r.status == status && Arrays.equals(out, r.out),
                what + ": expected status " + status + " and stdout " + Check.show(out) + "; got " + r);
    }

    private static void expectUsageError(Result r, String what) {
        Check.isTrue(r.status == 2 && r.out.length == 0 && r.err.startsWith(name + ": "),
                what + ": expected a usage error (status 2, nothing on stdout, '" + name + ": ' on stderr); got " + r);
    }

    /** Lines, each ended by "\n". */
    private static byte[] lines(byte[]... lines) {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        for (byte[] line : lines) {
            out.writeBytes(line);
            out.write('\n');
        }
        return out.toByteArray();
    }

    private static byte[] lines(String... lines) {
        byte[][] bytes = new byte[lines.length][];
        for (int i = 0; i < lines.length; ++i) bytes[i] = Check.bytes(lines[i]);
        return lines(bytes);
    }

    private static String[] concat(String[] first, String... more) {
        String[] all = Arrays.copyOf(first, first.length + more.length);
        System.arraycopy(more, 0, all, first.length, more.length);
        return all;
    }

    private static String keyFileHolding(String fileName, byte[] bytes) throws IOException {
        Path path = work.resolve(fileName);
        Files.write(path, bytes);
        return path.toString();
    }

    public static void main(String[] args) throws Exception {
        int i = 0;
        for (; i < args.length && !args[i].equals("--"); i += 2) {
            switch (args[i]) {
                case "--name": name = args[i + 1]; break;
                case "--version": version = args[i + 1]; break;
                case "--key": keyFile = args[i + 1]; break;
                case "--second-key": secondKeyFile = args[i + 1]; break;
                case "--ring-vectors": ringVectors = RingVectors.read(args[i + 1]); break;
                case "--vectors": vectors = SigningVectors.read(args[i + 1]); break;
                case "--strict-vectors": strictVectors = StrictVectors.read(args[i + 1]); break;
                case "--builtin-key": builtinKeyFile = args[i + 1].equals("none") ? null : args[i + 1]; break;
                default: throw new IllegalArgumentException("unknown argument " + args[i]);
            }
        }
        command = Arrays.asList(args).subList(i + 1, args.length);
        key = SigningVectors.key(keyFile);
        work = Files.createTempDirectory("ruxo-cli-test");
        final SignatureVerifier verifier = new SignatureVerifier(key);
        final String k = keyFile;
        Check check = new Check();

        check.test("usage errors: exit 2, a message on stderr, nothing on stdout", () -> {
            String[][] calls = {
                {"--canonical", "--verify"},
                {"--verify", "--canonical", "--key-file", k},
                {"--verify", "--verify", "--key-file", k},
                {"--canonical", "--canonical"},
                {"--strict", "--key-file", k},
                {"--strict", "--canonical"},
                {"--verify", "--strict", "--strict", "--key-file", k},
                {"--key-file"},
                {"--canonical", "--key-file"},
                {"--key-file", k, "--key-file", k},
                {"--bogus"},
                {"-x", "a=1"},
                {"--key-file=" + k, "a=1"},
                {"--canonical", "--Verify", "a=1"},
                {"--parameters", "--verify", "--key-file", k},
                {"--canonical", "--parameters"},
                {"--parameters", "--parameters", "--key-file", k},
                {"--parameters", "--strict", "--key-file", k},
            };
            for (String[] call : calls) {
                expectUsageError(run(lines("a=1"), call), String.join(" ", call));
            }
        });

        check.test("signing and verifying without --key-file", () -> {
            String[][] calls = {{"b=2&a=1"}, {}, {"--verify", "x"}, {"--verify"}, {"--parameters", "x"}};
            for (String[] call : calls) {
                Result r = run(lines("b=2&a=1"), call);
                if (builtinKeyFile == null) {
                    expectUsageError(r, "no key: " + String.join(" ", call));
                    Check.isTrue(r.err.startsWith(name
                            + ": this build carries no signing key; give one with --key-file FILE\n"),
                            "the message: " + r.err);
                } else {
                    Check.isTrue(r.status != 2, "a build with a key: " + r);
                }
            }
            if (builtinKeyFile != null) {
                byte[] signed = new SignatureVerifier(SigningVectors.key(builtinKeyFile)).sign(Check.bytes("b=2&a=1"));
                expect(run("b=2&a=1"), 0, lines(signed), "signed with the built-in key");
            }
        });

        check.test("--canonical needs no key", () ->
                expect(run("--canonical", "b=2&a=1", "", "a=1&&"), 0, lines("a=1&b=2", "", "&=&a=1"), "canonical"));

        check.test("--key-file refusals: their messages and exit 2", () -> {
            for (String[] refusal : KeyFileCases.refused(work, key)) {
                for (String mode : new String[] {"--verify", "--canonical"}) {
                    Result r = run(lines("a=1"), mode, "--key-file", refusal[0], "a=1");
                    expectUsageError(r, mode + " with " + refusal[0]);
                    Check.equal(name + ": --key-file: " + refusal[1] + "\n", r.err, "the message");
                }
            }
            Result directory = run("--key-file", work.toString(), "a=1");
            expectUsageError(directory, "a directory as the key file");
            Check.isTrue(directory.err.startsWith(name + ": --key-file: "), "the message: " + directory.err);
        });

        check.test("a key file ending in a line-ending byte: accepted, with a warning", () -> {
            for (int ending : new int[] {'\n', '\r'}) {
                byte[] odd = key.clone();
                odd[27] = (byte) ending;
                String file = keyFileHolding("ending.key", odd);
                Result r = run("--key-file", file, "b=2&a=1");
                expect(r, 0, lines(new SignatureVerifier(odd).sign(Check.bytes("b=2&a=1"))), "signed");
                Check.equal(name + ": --key-file: warning: " + file + " ends in a line-ending byte ("
                        + (ending == '\n' ? "0x0A" : "0x0D") + ") at offset 27; if the key is 27 bytes"
                        + " and a newline, write it without the newline.\n", r.err, "the warning");
            }
        });

        check.test("several key files: the first signs, and --verify says which verified", () -> {
            byte[] third = key.clone();
            third[0] ^= 0x01;
            String k3 = keyFileHolding("third.key", third);
            String k2 = secondKeyFile;
            SignatureVerifier ring = new SignatureVerifier(KeyRing.builder().add("1", SigningVectors.key(k2))
                    .add("2", third).add("3", key).build());
            byte[] outsider = key.clone();
            outsider[1] ^= 0x01;
            String[] params = {"b=2&a=1", "amount=1=000&to=alice", "to=J%C3%BCrgen&n=2"};
            List<byte[]> signed = new ArrayList<>();
            List<byte[]> plain = new ArrayList<>(), strictly = new ArrayList<>(), json = new ArrayList<>();
            for (String p : params) {
                for (String label : ring.keyLabels()) {
                    signed.add(ring.signWith(label, Check.bytes(p)));
                    plain.add(Check.bytes("ok " + label));
                    boolean strict = ParameterForms.isStrictForm(Check.bytes(p));
                    strictly.add(Check.bytes(strict ? "ok " + label : "bad"));
                    json.add(strict ? ParametersJson.of(ring.verify(signed.get(signed.size() - 1)).pairs().get())
                            : Check.bytes("bad"));
                }
                signed.add(new SignatureVerifier(outsider).sign(Check.bytes(p)));
                plain.add(Check.bytes("bad"));
                strictly.add(Check.bytes("bad"));
                json.add(Check.bytes("bad"));
            }
            byte[][] none = new byte[0][];
            byte[] input = lines(signed.toArray(none));
            String[] keys = {"--key-file", k2, "--key-file", k3, "--key-file", k};
            expect(run(input, concat(keys, "--verify")), 1, lines(plain.toArray(none)), "--verify");
            expect(run(input, concat(keys, "--verify", "--strict")), 1, lines(strictly.toArray(none)), "--strict");
            expect(run(input, concat(keys, "--parameters")), 1, lines(json.toArray(none)), "--parameters");
            String good = new String(signed.get(1), StandardCharsets.ISO_8859_1);
            expect(run(concat(keys, "--verify", good)), 0, lines("ok 2"), "all good: exit 0");
            expect(run(concat(keys, "b=2&a=1")), 0, lines(ring.sign(Check.bytes("b=2&a=1"))), "signed by the first");
            expect(run("--key-file", k3, "--verify", good), 0, lines("ok"), "one key file: ok alone");
        });

        check.test("key files of one key, or a refused one among several: a usage error", () -> {
            String copy = keyFileHolding("copy.key", key);
            String[][] refusals = {
                {k, k, k + " holds the same key as " + k + "; each key file must hold a different key."},
                {k, copy, copy + " holds the same key as " + k + "; each key file must hold a different key."},
                {secondKeyFile, keyFileHolding("short.key", Arrays.copyOf(key, 27)), null},
            };
            refusals[2][2] = refusals[2][1] + " holds 27 bytes; the signing key is exactly 28 bytes"
                    + " (a trailing newline is the usual cause of 29).";
            for (String[] refusal : refusals) {
                Result r = run(lines("a=1"), "--verify", "--key-file", refusal[0], "--key-file", refusal[1]);
                expectUsageError(r, "--key-file " + refusal[0] + " --key-file " + refusal[1]);
                Check.equal(name + ": --key-file: " + refusal[2] + "\n", r.err, "the message");
            }
        });

        check.test("signing arguments", () -> {
            String[] strings = {"b=2&a=1", "", "c", "IMSI=460001234567890&IMEI=867530912345678&PLMN=46000"};
            byte[][] expected = new byte[strings.length][];
            for (int s = 0; s < strings.length; ++s) expected[s] = verifier.sign(Check.bytes(strings[s]));
            String[] call = new String[strings.length + 2];
            call[0] = "--key-file";
            call[1] = k;
            System.arraycopy(strings, 0, call, 2, strings.length);
            Result r = run(call);
            expect(r, 0, lines(expected), "signed");
            Check.equal("", r.err, "stderr");
        });

        check.test("options in any order; from the first string or '--' on, all are strings", () -> {
            byte[] signed = verifier.sign(Check.bytes("b=2&a=1"));
            String s = new String(signed, StandardCharsets.ISO_8859_1);
            expect(run("--key-file", k, "--verify", s), 0, lines("ok"), "--key-file first");
            expect(run("--verify", "--key-file", k, s), 0, lines("ok"), "--verify first");
            expect(run("--key-file", k, "a=1", "--verify"), 0,
                    lines(verifier.sign(Check.bytes("a=1")), verifier.sign(Check.bytes("--verify"))), "after a string");
            expect(run("--key-file", k, "--", "--canonical"), 0,
                    lines(verifier.sign(Check.bytes("--canonical"))), "after --");
            expect(run("--canonical", "-", "--", "-b"), 0, lines("-=", "--=", "-b="), "a lone '-' is a string");
        });

        check.test("standard input: one string per line", () -> {
            byte[] input = Check.bytes("b=2&a=1\r\nc\n\n\r\nx\r\r\n&SIGN=\nlast\r");
            String[] strings = {"b=2&a=1", "c", "", "", "x\r", "&SIGN=", "last\r"};
            byte[][] signed = new byte[strings.length][];
            byte[][] canonical = new byte[strings.length][];
            for (int s = 0; s < strings.length; ++s) {
                signed[s] = verifier.sign(Check.bytes(strings[s]));
                canonical[s] = LibraryRule.canonical(Check.bytes(strings[s]));
            }
            expect(run(input, "--key-file", k), 0, lines(signed), "signed");
            expect(run(input, "--canonical"), 0, lines(canonical), "canonical");
            expect(run(lines(signed), "--verify", "--key-file", k), 0,
                    lines("ok", "ok", "ok", "ok", "ok", "ok", "ok"), "verified");
        });

        check.test("standard input is raw bytes", () -> {
            byte[] raw = Check.bytes("city=\u00e5\u008c\u0097&\u00ff=\u0080&b=\u007f");
            expect(run(lines(raw), "--key-file", k), 0, lines(verifier.sign(raw)), "signed");
            expect(run(lines(raw), "--canonical"), 0, lines(LibraryRule.canonical(raw)), "canonical");
        });

        check.test("a line with a zero byte is skipped, the rest handled, exit 1", () -> {
            byte[] input = Check.bytes("a=1\nx\u0000y\nb=2\n\u0000\n");
            Result r = run(input, "--key-file", k);
            expect(r, 1, lines(verifier.sign(Check.bytes("a=1")), verifier.sign(Check.bytes("b=2"))), "signed");
            Check.equal(name + ": line 2 holds a zero byte; skipped\n" + name
                    + ": line 4 holds a zero byte; skipped\n", r.err, "stderr");
            Result verified = run(Check.bytes("x\u0000\n"), "--verify", "--key-file", k);
            Check.isTrue(verified.status == 1 && verified.out.length == 0, "verify: " + verified);
        });

        check.test("empty standard input", () -> {
            expect(run("--key-file", k), 0, new byte[0], "sign");
            expect(run("--canonical"), 0, new byte[0], "canonical");
            for (String mode : new String[] {"--verify", "--parameters"}) {
                Result r = run(mode, "--key-file", k);
                expect(r, 1, new byte[0], mode);
                Check.equal(name + ": nothing to verify\n", r.err, "stderr of " + mode);
            }
        });

        check.test("--verify: ok or bad for each, exit 1 when any is bad", () -> {
            String good = new String(verifier.sign(Check.bytes("amount=1&to=alice")), StandardCharsets.ISO_8859_1);
            String signature = good.substring(good.length() - 38);
            String bad = good.substring(0, good.length() - 1) + (good.endsWith("0") ? "1" : "0");
            expect(run("--verify", "--key-file", k, good, bad, good), 1, lines("ok", "bad", "ok"), "mixed");
            expect(run("--verify", "--key-file", k, good, good), 0, lines("ok", "ok"), "all good");
            expect(run("--verify", "--key-file", k, "amount=1&to=alice"), 1, lines("bad"), "no signature");
            String[] moved = {"amount=1=000&to=alice", "amount==1&to=alice", "to=alice&&amount=1"};
            for (String m : moved) {
                expect(run("--verify", "--key-file", k, m + signature), 0, lines("ok"), "exact rule: " + m);
                expect(run("--verify", "--strict", "--key-file", k, m + signature), 1, lines("bad"), "--strict: " + m);
            }
            expect(run("--strict", "--verify", "--key-file", k, good), 0, lines("ok"), "--strict on a good string");
        });

        check.test("--parameters: the verified pairs as one line of JSON, or bad; exit 1 when any is bad", () -> {
            String good = new String(verifier.sign(Check.bytes("to=J%C3%BCrgen+M&n=%22%5C%09&a%26b=1")),
                    StandardCharsets.ISO_8859_1);
            String repeated = new String(verifier.sign(Check.bytes("b=1&b=2&a=0")), StandardCharsets.ISO_8859_1);
            String json = "{\"to\":\"J\\u00fcrgen M\",\"n\":\"\\\"\\\\\\u0009\",\"a&b\":\"1\"}";
            expect(run("--parameters", "--key-file", k, good, repeated, good), 1, lines(json, "bad", json), "mixed");
            expect(run("--key-file", k, "--parameters", good), 0, lines(json), "all good");
            expect(run(lines(Check.bytes(good), verifier.sign(new byte[0])), "--parameters", "--key-file", k), 0,
                    lines(json, "{}"), "standard input");
        });

        check.test("the strict vectors through standard input", () -> {
            List<byte[]> sent = new ArrayList<>(), verified = new ArrayList<>(), strict = new ArrayList<>();
            List<byte[]> parameters = new ArrayList<>();
            for (StrictVectors.Vector v : strictVectors) {
                boolean oneLine = true;
                for (byte b : v.sent) oneLine &= b != '\n' && b != 0;
                if (!oneLine) continue;
                sent.add(v.sent);
                verified.add(Check.bytes(v.verify ? "ok" : "bad"));
                strict.add(Check.bytes(v.strict ? "ok" : "bad"));
                parameters.add(v.strict ? v.parameters : Check.bytes("bad"));
            }
            Check.isTrue(sent.size() == strictVectors.size(), "every strict vector is one line");
            byte[][] none = new byte[0][];
            byte[] input = lines(sent.toArray(none));
            expect(run(input, "--verify", "--key-file", k), 1, lines(verified.toArray(none)), "--verify");
            expect(run(input, "--verify", "--strict", "--key-file", k), 1, lines(strict.toArray(none)), "--strict");
            expect(run(input, "--parameters", "--key-file", k), 1, lines(parameters.toArray(none)), "--parameters");
        });

        check.test("the published vectors through standard input", () -> {
            List<byte[]> params = new ArrayList<>(), canonical = new ArrayList<>(), signed = new ArrayList<>();
            List<byte[]> strict = new ArrayList<>();
            for (SigningVectors.Vector v : vectors) {
                boolean oneLine = true;
                for (byte b : v.params) oneLine &= b != '\n';
                if (!oneLine || (v.params.length > 0 && v.params[v.params.length - 1] == '\r')) continue;
                params.add(v.params);
                canonical.add(v.canonical);
                signed.add(v.signed);
                strict.add(Check.bytes(ParameterForms.isStrictForm(v.params) ? "ok" : "bad"));
            }
            Check.isTrue(params.size() > vectors.size() / 2, "most vectors are one line");
            byte[][] none = new byte[0][];
            byte[][] oks = new byte[signed.size()][];
            Arrays.fill(oks, Check.bytes("ok"));
            Result signing = run(lines(params.toArray(none)), "--key-file", k);
            expect(signing, 0, lines(signed.toArray(none)), "signed");
            expect(run(lines(params.toArray(none)), "--canonical"), 0, lines(canonical.toArray(none)), "canonical");
            expect(run(lines(signed.toArray(none)), "--verify", "--key-file", k), 0, lines(oks), "verified");
            Result strictly = run(lines(signed.toArray(none)), "--verify", "--strict", "--key-file", k);
            Check.equal(Check.show(lines(strict.toArray(none))), Check.show(strictly.out), "verified strictly");
        });

        check.test("the key ring vectors through standard input", () -> {
            String secondName = Paths.get(secondKeyFile).getFileName().toString();
            List<byte[]> sent = new ArrayList<>(), before = new ArrayList<>(), during = new ArrayList<>();
            for (RingVectors.Vector v : ringVectors) {
                sent.add(v.sent);
                before.add(Check.bytes(v.beforeRotation.isPresent() ? "ok" : "bad"));
                during.add(Check.bytes(v.duringRotation.map(file -> file.equals(secondName) ? "ok 1" : "ok 2")
                        .orElse("bad")));
            }
            byte[][] none = new byte[0][];
            byte[] input = lines(sent.toArray(none));
            for (String[] mode : new String[][] {{"--verify"}, {"--verify", "--strict"}}) {
                expect(run(input, concat(mode, "--key-file", k)), 1, lines(before.toArray(none)),
                        String.join(" ", mode) + " before the rotation");
                expect(run(input, concat(mode, "--key-file", secondKeyFile, "--key-file", k)), 1,
                        lines(during.toArray(none)), String.join(" ", mode) + " during the rotation");
            }
        });

        check.test("--version prints the name and the project's version", () ->
                expect(run("--version"), 0, lines(name + " " + version), "--version"));

        check.test("--help and -h print the usage on stdout", () -> {
            for (String option : new String[] {"--help", "-h"}) {
                Result r = run(option);
                Check.isTrue(r.status == 0 && new String(r.out, StandardCharsets.ISO_8859_1).startsWith("usage:")
                        && r.err.isEmpty(), option + ": " + r);
            }
        });

        check.test("no output of any run holds a key", () -> {
            for (byte[] secret : new byte[][] {key, SigningVectors.key(secondKeyFile)}) {
                String text = new String(secret, StandardCharsets.ISO_8859_1);
                for (byte[] output : everything) {
                    String s = new String(output, StandardCharsets.ISO_8859_1);
                    for (int at = 0; at + 8 <= text.length(); ++at) {
                        Check.isTrue(!s.contains(text.substring(at, at + 8)), "an output holds key bytes: " + s);
                    }
                }
            }
            Check.isTrue(everything.size() > 50, "the runs before were recorded");
        });

        int status = check.finish();
        try (java.util.stream.Stream<Path> files = Files.walk(work)) {
            files.sorted(java.util.Comparator.reverseOrder()).forEach(path -> path.toFile().delete());
        }
        System.exit(status);
    }
}
