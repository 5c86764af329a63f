import com.ruxo.sales.util.CoreApi;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Comparator;
import java.util.HexFormat;
import java.util.List;

/**
 * CoreApi.get against the signer an application developer would write in plain Java, side by
 * side in one JVM, on the self-test's kind of request.
 *
 * <p>Four plain-Java signers are compared in turn: three that keep each pair as a key and a value
 * and differ only in how they write the hex, and a lean one that sorts the pairs as they stand.
 * After a warm-up that lets the JIT compile both sides, each round times a batch of calls of one
 * signer and then of the other (the order alternates from round to round) and takes the ratio
 * of the two times; the median ratio over the rounds is reported.
 *
 * <p>Usage: java -Djava.library.path=DIR -cp CLASSES SignerBenchmark KEY_FILE [ROUNDS [CALLS]]
 */
public final class SignerBenchmark {
    /** How a signer writes the digest's hex. */
    enum Hex {
        /** String.format of "%02x" per byte, as Android code usually does (it has no HexFormat). */
        FORMAT,
        /** Java 17's java.util.HexFormat. */
        HEX_FORMAT,
        /** Two lookups in a table of the 16 digits per byte. */
        CHAR_TABLE
    }

    private static final char[] HEX_DIGITS = "0123456789abcdef".toCharArray();

    static String charTableHex(byte[] digest) {
        char[] hex = new char[2 * digest.length];
        for (int i = 0; i < digest.length; i++) {
            hex[2 * i] = HEX_DIGITS[(digest[i] >> 4) & 15];
            hex[2 * i + 1] = HEX_DIGITS[digest[i] & 15];
        }
        return new String(hex);
    }

    /**
     * The plain-Java signer: split on "&", List.sort by key, join, MessageDigest MD5, hex written
     * one of three ways.
     */
    static final class JavaSigner implements Signer {
        private final String key;
        private final Hex hexBy;

        JavaSigner(String key, Hex hexBy) {
            this.key = key;
            this.hexBy = hexBy;
        }

        @Override
        public String sign(String params) throws NoSuchAlgorithmException {
            List<String[]> pairs = new ArrayList<>();
            for (String pair : params.split("&")) {
                if (pair.isEmpty()) continue;
                int eq = pair.indexOf('=');
                pairs.add(eq < 0 ? new String[] {pair, ""}
                                 : new String[] {pair.substring(0, eq), pair.substring(eq + 1)});
            }
            pairs.sort(Comparator.comparing((String[] p) -> p[0]));
            StringBuilder canonical = new StringBuilder(params.length() + 64);
            for (String[] p : pairs) {
                if (canonical.length() > 0) canonical.append('&');
                canonical.append(p[0]).append('=').append(p[1]);
            }
            canonical.append(key);
            MessageDigest md5 = MessageDigest.getInstance("MD5");
            byte[] digest = md5.digest(canonical.toString().getBytes(StandardCharsets.UTF_8));
            return params + "&SIGN=" + hex(digest);
        }

        private String hex(byte[] digest) {
            if (hexBy == Hex.HEX_FORMAT) return HexFormat.of().formatHex(digest);
            if (hexBy == Hex.CHAR_TABLE) return charTableHex(digest);
            StringBuilder hex = new StringBuilder(32);
            for (byte b : digest) hex.append(String.format("%02x", b));
            return hex.toString();
        }
    }

    /**
     * The lean plain-Java signer: split on "&", List.sort by key (the text before "="), join,
     * MessageDigest MD5, hex from a char table.
     */
    static final class LeanJavaSigner implements Signer {
        private static final Comparator<String> BY_KEY = LeanJavaSigner::compareKeys;
        private final String key;

        LeanJavaSigner(String key) {
            this.key = key;
        }

        /** Orders two pairs by their keys, char by char up to "=", without copying. */
        private static int compareKeys(String a, String b) {
            int ka = a.indexOf('='), kb = b.indexOf('=');
            if (ka < 0) ka = a.length();
            if (kb < 0) kb = b.length();
            int n = Math.min(ka, kb);
            for (int i = 0; i < n; i++) {
                int d = a.charAt(i) - b.charAt(i);
                if (d != 0) return d;
            }
            return ka - kb;
        }

        @Override
        public String sign(String params) throws NoSuchAlgorithmException {
            List<String> pairs = new ArrayList<>(Arrays.asList(params.split("&")));
            pairs.sort(BY_KEY);
            String canonical = String.join("&", pairs) + key;
            byte[] digest = MessageDigest.getInstance("MD5")
                                    .digest(canonical.getBytes(StandardCharsets.UTF_8));
            return params + "&SIGN=" + charTableHex(digest);
        }
    }

    /** A signer of parameter strings, for the side-by-side rounds. */
    interface Signer {
        String sign(String params) throws Exception;
    }

    static void compare(String name, Signer signer, int rounds, int calls) throws Exception {
        // Both must give the same answer, or the comparison means nothing.
        String fromNative = CoreApi.get(null, SideBySide.TYPICAL_REQUEST);
        String fromJava = signer.sign(SideBySide.TYPICAL_REQUEST);
        if (!fromNative.equals(fromJava)) {
            System.err.println("signers disagree:\n  native " + fromNative + "\n  java   " + fromJava);
            System.exit(1);
        }
        SideBySide.compare(name, signer::sign, params -> CoreApi.get(null, params), rounds, calls);
    }

    public static void main(String[] args) throws Exception {
        if (args.length < 1) {
            System.err.println("usage: SignerBenchmark KEY_FILE [ROUNDS [CALLS]]");
            System.exit(2);
        }
        String key = new String(Files.readAllBytes(Paths.get(args[0])), StandardCharsets.ISO_8859_1);
        int rounds = args.length > 1 ? Integer.parseInt(args[1]) : 15;
        int calls = args.length > 2 ? Integer.parseInt(args[2]) : 200_000;
        System.out.printf("%s %s, %d rounds of %d calls each%n",
                System.getProperty("java.vm.name"), System.getProperty("java.version"), rounds, calls);
        compare("java signer (String.format hex) / CoreApi.get", new JavaSigner(key, Hex.FORMAT),
                rounds, calls);
        compare("java signer (HexFormat hex)     / CoreApi.get", new JavaSigner(key, Hex.HEX_FORMAT),
                rounds, calls);
        compare("java signer (char table hex)    / CoreApi.get", new JavaSigner(key, Hex.CHAR_TABLE),
                rounds, calls);
        compare("lean java signer (char table)   / CoreApi.get", new LeanJavaSigner(key), rounds,
                calls);
    }
}
