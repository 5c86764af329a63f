package com.ruxo.sales.server;

import java.io.BufferedOutputStream;
import java.io.ByteArrayOutputStream;
import java.io.FileDescriptor;
import java.io.FileInputStream;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.io.PrintStream;
import java.nio.charset.Charset;
import java.nio.charset.StandardCharsets;
import java.nio.file.InvalidPathException;
import java.nio.file.Paths;
import java.security.MessageDigest;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Optional;

/**
 * The command line of ruxo-verify.jar; it behaves as ruxo-sign does, with the same outputs and exit
 * statuses, and carries no key of its own:
 *
 * <pre>
 * java -jar ruxo-verify.jar [--key-file FILE]... [PARAMS...]                 sign
 * java -jar ruxo-verify.jar [--key-file FILE]... --canonical [PARAMS...]     canonical string
 * java -jar ruxo-verify.jar [--key-file FILE]... --verify [--strict] [SIGNED...]
 * java -jar ruxo-verify.jar [--key-file FILE]... --parameters [SIGNED...]   verified pairs as JSON
 * java -jar ruxo-verify.jar --help | -h | --version
 * </pre>
 *
 * Several key files make a key ring, newest first: signing uses the first, and --verify says which
 * verified each string ("ok 2": the second).
 *
 * Standard input is read and standard output written as raw bytes. Arguments reach Java as
 * Strings, decoded by the JVM with the charset of the locale (the system property
 * sun.jnu.encoding, e.g. UTF-8 under a UTF-8 locale); each is turned back into bytes with that same
 * charset. Bytes that are not valid in it (any byte above 0x7F under the C locale) do not survive
 * that round trip, so strings holding such bytes belong on standard input.
 */
public final class RuxoVerify {
    private static final String NAME = "ruxo-verify";
    private static final String PREFIX = NAME + ": ";

    private static final String USAGE =
            "usage: java -jar ruxo-verify.jar [--key-file FILE]... [PARAMS...]\n"
                    + "       java -jar ruxo-verify.jar [--key-file FILE]... --canonical [PARAMS...]\n"
                    + "       java -jar ruxo-verify.jar [--key-file FILE]... --verify [--strict] [SIGNED...]\n"
                    + "       java -jar ruxo-verify.jar [--key-file FILE]... --parameters [SIGNED...]\n"
                    + "       java -jar ruxo-verify.jar --help | -h | --version\n"
                    + "\n"
                    + "Signs each PARAMS string (key=value pairs joined by '&') and prints the\n"
                    + "signed string: PARAMS, '&SIGN=' and the 32-digit lower-case MD5 signature.\n"
                    + "With no string given, each line of standard input is one string (its '\\n',\n"
                    + "and a '\\r' before it, removed); input and output are raw bytes.\n"
                    + "\n"
                    + "  --key-file FILE  the 28-byte signing key; needed to sign and to verify.\n"
                    + "                   Repeat it for each key of a ring, newest first, each a\n"
                    + "                   different key: signing uses the first, and with two or\n"
                    + "                   more --verify prints 'ok N' when the N-th verified it.\n"
                    + "  --canonical      print the canonical string (pairs ordered by key and\n"
                    + "                   joined) without the key.\n"
                    + "  --verify         split each SIGNED string at its last '&SIGN=' and print\n"
                    + "                   'ok' when exactly the right 32 lower-case hex digits\n"
                    + "                   follow it, 'bad' otherwise.\n"
                    + "  --strict         with --verify: also require the part before the\n"
                    + "                   signature to be in strict form: non-empty segments,\n"
                    + "                   each with exactly one '=' after a non-empty key; keys\n"
                    + "                   that decode ('+' a space, %XX a byte) to UTF-8, all\n"
                    + "                   distinct, none of them 'SIGN'. What a server should use.\n"
                    + "  --parameters     verify strictly, and print each good string's pairs,\n"
                    + "                   decoded, as one line of JSON in request order (an object\n"
                    + "                   of strings, ASCII only); 'bad' for the others.\n"
                    + "  --version        print 'ruxo-verify' and this version.\n"
                    + "  --               end of options; so is the first string.\n"
                    + "\n"
                    + "Arguments become bytes in the locale's charset; put strings with other\n"
                    + "bytes on standard input.\n"
                    + "Exit status: 0 every string handled (and, with --verify, good); 1 a bad\n"
                    + "signature, a skipped line, nothing to verify or an I/O error; 2 a usage error.\n";

    private static final String EXCLUSIVE =
            "--canonical, --verify and --parameters exclude each other";
    private static final byte[] OK = {'o', 'k'};
    private static final byte[] BAD = {'b', 'a', 'd'};

    private enum Mode { SIGN, CANONICAL, VERIFY, PARAMETERS }

    /** A usage error: exit status 2, the message on standard error and nothing on standard out. */
    private static final class UsageError extends Exception {
        private static final long serialVersionUID = 1L;

        UsageError(String message) {
            super(message);
        }
    }

    /** Standard output could not be written. */
    private static final class OutputFailed extends Exception {
        private static final long serialVersionUID = 1L;

        OutputFailed(IOException cause) {
            super(cause);
        }
    }

    private final PrintStream err;
    private final OutputStream out;
    private Mode mode = Mode.SIGN;
    private boolean strict;
    private SignatureVerifier verifier;
    private boolean severalKeys; // --verify then says which key verified each string
    private boolean allGood = true;

    private RuxoVerify(OutputStream out, PrintStream err) {
        this.out = out;
        this.err = err;
    }

    /**
     * Runs the command line (see the class comment) and exits with its status.
     *
     * @param args the command line's arguments
     */
    public static void main(String[] args) {
        final OutputStream stdout =
                new BufferedOutputStream(new FileOutputStream(FileDescriptor.out), 1 << 16);
        final InputStream stdin = new FileInputStream(FileDescriptor.in);
        System.exit(new RuxoVerify(stdout, System.err).run(args, stdin));
    }

    // The version in the jar's manifest, or null when the class was not loaded from the jar.
    private static String version() {
        return RuxoVerify.class.getPackage().getImplementationVersion();
    }

    private int run(String[] args, InputStream stdin) {
        final int first;
        try {
            first = parseOptions(args);
        } catch (UsageError e) {
            err.print(PREFIX + e.getMessage() + "\n");
            return 2;
        } catch (KeyFile.Refused e) {
            err.print(PREFIX + "--key-file: " + e.getMessage() + "\n");
            return 2;
        }
        if (first == VERSION && version() == null) {
            err.print(PREFIX + "no version is known: this program was not run from ruxo-verify.jar\n");
            return 1;
        }
        boolean ok = true;
        try {
            if (first == HELP) {
                out.write(USAGE.getBytes(StandardCharsets.US_ASCII));
            } else if (first == VERSION) {
                out.write((NAME + " " + version() + "\n").getBytes(StandardCharsets.US_ASCII));
            } else if (first < args.length) {
                final Charset charset = argumentCharset();
                for (int i = first; i < args.length && ok; ++i) {
                    ok = handle(args[i].getBytes(charset));
                }
            } else {
                ok = handleLines(stdin);
            }
            out.flush();
        } catch (OutputFailed | IOException e) {
            err.print(PREFIX + "cannot write standard output\n");
            return 1;
        }
        return ok && allGood ? 0 : 1;
    }

    private static final int HELP = -1;
    private static final int VERSION = -2;

    // Reads the options and the keys; returns the index of the first string, or HELP or VERSION.
    private int parseOptions(String[] args) throws UsageError, KeyFile.Refused {
        Mode chosen = null;
        final List<String> keyFiles = new ArrayList<>();
        int i = 0;
        for (; i < args.length; ++i) {
            final String option = args[i];
            if (!option.startsWith("-") || option.equals("-")) break;
            if (option.equals("--")) {
                ++i;
                break;
            }
            switch (option) {
                case "--help":
                case "-h":
                    return HELP;
                case "--version":
                    return VERSION;
                case "--canonical":
                case "--verify":
                case "--parameters":
                    final Mode m = option.equals("--canonical") ? Mode.CANONICAL
                            : option.equals("--verify") ? Mode.VERIFY : Mode.PARAMETERS;
                    if (chosen == m) throw new UsageError("repeated option '" + option + "'\n\n" + USAGE);
                    if (chosen != null) throw new UsageError(EXCLUSIVE + "\n\n" + USAGE);
                    chosen = m;
                    break;
                case "--strict":
                    if (strict) throw new UsageError("repeated option '--strict'\n\n" + USAGE);
                    strict = true;
                    break;
                case "--key-file":
                    if (i + 1 >= args.length) throw new UsageError("--key-file needs a FILE\n\n" + USAGE);
                    keyFiles.add(args[++i]);
                    break;
                default:
                    throw new UsageError("unknown option '" + option + "'\n\n" + USAGE);
            }
        }
        mode = chosen == null ? Mode.SIGN : chosen;
        if (strict && mode != Mode.VERIFY) {
            throw new UsageError("--strict goes with --verify\n\n" + USAGE);
        }
        if (!keyFiles.isEmpty()) {
            verifier = new SignatureVerifier(readKeyRing(keyFiles));
            severalKeys = keyFiles.size() > 1;
        } else if (mode != Mode.CANONICAL) {
            throw new UsageError("this build carries no signing key; give one with --key-file FILE");
        }
        return i;
    }

    // The keys of the files, newest first, labelled by their position from 1. Each key read is
    // wiped once the ring holds its copy.
    private KeyRing readKeyRing(List<String> keyFiles) throws KeyFile.Refused {
        final KeyRing.Builder ring = KeyRing.builder();
        final List<byte[]> keys = new ArrayList<>();
        try {
            for (String name : keyFiles) {
                final byte[] key = KeyFile.read(Paths.get(name), name,
                        warning -> err.print(PREFIX + "--key-file: " + warning + "\n"));
                keys.add(key);
                for (int k = 0; k + 1 < keys.size(); ++k) {
                    if (MessageDigest.isEqual(keys.get(k), key)) {
                        throw new KeyFile.Refused(name + " holds the same key as " + keyFiles.get(k)
                                + "; each key file must hold a different key.");
                    }
                }
                ring.add(Integer.toString(keys.size()), key);
            }
            return ring.build();
        } catch (InvalidPathException e) {
            throw new KeyFile.Refused("cannot read " + e.getInput() + ": not a valid path");
        } finally {
            for (byte[] key : keys) Arrays.fill(key, (byte) 0);
        }
    }

    // The charset the JVM decoded the command line with.
    private static Charset argumentCharset() {
        final String name = System.getProperty("sun.jnu.encoding");
        try {
            if (name != null) return Charset.forName(name);
        } catch (RuntimeException e) {
            // An unknown name: fall back to the default charset below.
        }
        return Charset.defaultCharset();
    }

    // Handles one string; false when it could not be handled (out of memory).
    private boolean handle(byte[] text) throws OutputFailed {
        final byte[] result;
        try {
            switch (mode) {
                case SIGN:
                    result = verifier.sign(text);
                    break;
                case CANONICAL:
                    result = SignatureVerifier.canonicalString(text);
                    break;
                case VERIFY:
                    final Optional<String> key = strict
                            ? verifier.verification(text).keyLabel()
                            : verifier.verifyingKey(text);
                    if (key.isEmpty()) allGood = false;
                    result = key.isEmpty() ? BAD
                            : severalKeys ? ("ok " + key.get()).getBytes(StandardCharsets.US_ASCII) : OK;
                    break;
                default:
                    final Optional<List<SignedPair>> pairs = verifier.verifiedPairs(text);
                    if (pairs.isEmpty()) allGood = false;
                    result = pairs.isPresent() ? ParametersJson.of(pairs.get()) : BAD;
                    break;
            }
        } catch (OutOfMemoryError e) {
            err.print(PREFIX + "out of memory\n");
            return false;
        }
        try {
            out.write(result);
            out.write('\n');
        } catch (IOException e) {
            throw new OutputFailed(e);
        }
        return true;
    }

    // One string per line of standard input; false when a line was skipped, when nothing was
    // there to verify, or on a read error or a string that could not be handled.
    private boolean handleLines(InputStream in) throws OutputFailed {
        final byte[] chunk = new byte[1 << 16];
        final ByteArrayOutputStream line = new ByteArrayOutputStream();
        long lineNumber = 0;
        boolean ok = true;
        try {
            for (int got; (got = in.read(chunk)) != -1; ) {
                int from = 0;
                for (int i = 0; i < got; ++i) {
                    if (chunk[i] != '\n') continue;
                    line.write(chunk, from, i - from);
                    from = i + 1;
                    final Outcome outcome = handleLine(line.toByteArray(), true, ++lineNumber);
                    if (outcome == Outcome.FAILED) return false;
                    if (outcome == Outcome.SKIPPED) ok = false;
                    line.reset();
                }
                line.write(chunk, from, got - from);
            }
        } catch (IOException e) {
            err.print(PREFIX + "cannot read standard input: " + e.getMessage() + "\n");
            return false;
        }
        if (line.size() > 0) {
            final Outcome outcome = handleLine(line.toByteArray(), false, ++lineNumber);
            if (outcome != Outcome.HANDLED) ok = false;
        }
        if (lineNumber == 0 && (mode == Mode.VERIFY || mode == Mode.PARAMETERS)) {
            err.print(PREFIX + "nothing to verify\n");
            return false;
        }
        return ok;
    }

    private enum Outcome { HANDLED, SKIPPED, FAILED }

    // One line: the '\r' before its '\n' removed; a line with a zero byte is skipped.
    private Outcome handleLine(byte[] text, boolean endedByNewline, long lineNumber)
            throws OutputFailed {
        for (byte b : text) {
            if (b == 0) {
                err.print(PREFIX + "line " + lineNumber + " holds a zero byte; skipped\n");
                return Outcome.SKIPPED;
            }
        }
        final int length = text.length;
        final boolean carriageReturn = endedByNewline && length > 0 && text[length - 1] == '\r';
        return handle(carriageReturn ? Arrays.copyOf(text, length - 1) : text)
                ? Outcome.HANDLED
                : Outcome.FAILED;
    }
}
