import com.ruxo.sales.util.CoreApi;

import java.io.ByteArrayOutputStream;
import java.io.DataOutputStream;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.security.MessageDigest;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.ConcurrentLinkedQueue;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;

/**
 * CoreApi.get on a real JVM. Every expected value is computed here, without the library: the
 * string's modified UTF-8 bytes, the pairs cut, ordered and joined step by step, and
 * MessageDigest MD5 over them and the key from the build's key file.
 *
 * <p>Usage: java -Xcheck:jni -Djava.library.path=DIR -cp CLASSES CoreApiJvmTest KEY_FILE. Exits 1
 * on any mismatch.
 */
public final class CoreApiJvmTest {
    private static final byte[] PAIR_SEP = {'&'};
    private static final byte[] KV_SEP = {'='};

    private static byte[] key;
    private static int failures;

    // ---- The expected signed string, computed independently -------------------------------

    /** The bytes the VM hands to native code: writeUTF's output without its length prefix. */
    static byte[] modifiedUtf8(String s) throws IOException {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        new DataOutputStream(out).writeUTF(s);
        byte[] all = out.toByteArray();
        return Arrays.copyOfRange(all, 2, all.length);
    }

    static int indexOf(byte[] s, byte[] sep, int from) {
        for (int q = from; q + sep.length <= s.length; q++) {
            boolean match = true;
            for (int k = 0; k < sep.length && match; k++) match = s[q + k] == sep[k];
            if (match) return q;
        }
        return -1;
    }

    /** The separator tokenizer, step by step: non-empty stretches between separators. */
    static List<byte[]> tokenize(byte[] s, byte[] sep) {
        List<byte[]> tokens = new ArrayList<>();
        int n = s.length;
        int p = 0;
        while (true) {
            int q = indexOf(s, sep, p);
            if (q < 0) break;
            if (q > p) {
                tokens.add(Arrays.copyOfRange(s, p, q));
                if (q + 1 >= n) return tokens;
            }
            if (q >= n - 1) break; // a separator at the last byte is the final token
            p = q + sep.length;
        }
        if (p < n) tokens.add(Arrays.copyOfRange(s, p, n));
        return tokens;
    }

    /** Pairs cut on "&" and "=", ordered by the exchange procedure, joined again. */
    static byte[] canonical(byte[] params) {
        List<byte[]> segments = tokenize(params, PAIR_SEP);
        byte[][] keys = new byte[segments.size()][];
        byte[][] values = new byte[segments.size()][];
        for (int i = 0; i < segments.size(); i++) {
            List<byte[]> parts = tokenize(segments.get(i), KV_SEP);
            keys[i] = parts.get(0);
            values[i] = parts.size() > 1 ? parts.get(1) : new byte[0];
        }
        for (int i = 0; i + 1 < keys.length; i++) {
            for (int j = i + 1; j < keys.length; j++) {
                if (Arrays.compareUnsigned(keys[i], keys[j]) > 0) {
                    byte[] k = keys[i];
                    keys[i] = keys[j];
                    keys[j] = k;
                    byte[] v = values[i];
                    values[i] = values[j];
                    values[j] = v;
                }
            }
        }
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        for (int i = 0; i < keys.length; i++) {
            if (i > 0) out.write('&');
            out.writeBytes(keys[i]);
            out.write('=');
            out.writeBytes(values[i]);
        }
        return out.toByteArray();
    }

    static String expectedSigned(String params) throws Exception {
        MessageDigest md5 = MessageDigest.getInstance("MD5");
        md5.update(canonical(modifiedUtf8(params)));
        md5.update(key);
        StringBuilder hex = new StringBuilder(params).append("&SIGN=");
        for (byte b : md5.digest()) hex.append(String.format("%02x", b & 0xff));
        return hex.toString();
    }

    // ---- Cases --------------------------------------------------------------------------

    static final String[][] CASES = {
        {"ascii", "b=2&a=1"},
        {"empty", ""},
        {"sample", "IMSI=460001234567890&RIMSI=460001234567890&PMOD=1&IMEI=867530912345678"
                + "&PROD=1&PRON=1&TYPE=1&CTYPE=1&ITYPE=1&PLMN=46000"},
        {"no value", "c"},
        {"trailing separators", "a=1&&"},
        {"repeated keys", "k=1&k=3&k=2&a"},
        {"latin", "name=Zo\u00eb&city=Krak\u00f3w&\u00e9t\u00e9=1&e=2"},
        {"cjk", "city=\u5317\u4eac&name=\u5f20\u4e09&\u4e2d=\u6587&z=1"},
        // U+0000 is C0 80 in modified UTF-8: it neither ends the string nor sorts first.
        {"nul in value", "a=x\u0000y&b=1"},
        {"nul as key", "\u0000=1&z=2&\u007f=3"},
        // Two 3-byte surrogates each on a desktop JVM.
        {"supplementary", "e=\ud83d\ude00&d=\ud834\udd1e&\ud83d\ude01=k"},
        {"lone surrogate", "s=\ud800x&t=\udc00"},
        {"url encoded", "q=%E5%8C%97%E4%BA%AC&a=%26%3D"},
        {"long", "v=" + "\u4eac".repeat(20000) + "&a=" + "x".repeat(5000)},
    };

    static String show(String s) {
        StringBuilder out = new StringBuilder();
        int shown = 0;
        for (char c : s.toCharArray()) {
            if (++shown > 200) return out.append("...").toString();
            if (c >= 0x20 && c < 0x7f) out.append(c);
            else out.append(String.format("\\u%04x", (int) c));
        }
        return out.toString();
    }

    static void check(String name, String expected, String actual) {
        if (expected.equals(actual)) {
            System.out.println("ok   " + name);
        } else {
            failures++;
            System.out.println("FAIL " + name + "\n  expected " + show(expected)
                    + "\n  got      " + (actual == null ? "null" : show(actual)));
        }
    }

    static void singleThreaded() throws Exception {
        for (String[] c : CASES) {
            check(c[0], expectedSigned(c[1]), CoreApi.get(null, c[1]));
        }
        // The first argument is never read, whatever it is.
        check("context object", expectedSigned("b=2&a=1"), CoreApi.get(new Object(), "b=2&a=1"));
    }

    static void nullParams() throws Exception {
        try {
            String result = CoreApi.get(null, null);
            failures++;
            System.out.println("FAIL null: returned " + result + " instead of throwing");
        } catch (NullPointerException expected) {
            System.out.println("ok   null throws NullPointerException");
        }
        check("signing after null", expectedSigned("a=1"), CoreApi.get(null, "a=1"));
    }

    /** 16 threads at once, each result equal to the single-threaded one. */
    static void manyThreads() throws Exception {
        final int threads = 16;
        final int rounds = 40;
        String[] expected = new String[CASES.length];
        for (int i = 0; i < CASES.length; i++) expected[i] = CoreApi.get(null, CASES[i][1]);

        ConcurrentLinkedQueue<String> mismatches = new ConcurrentLinkedQueue<>();
        CountDownLatch start = new CountDownLatch(1);
        ExecutorService pool = Executors.newFixedThreadPool(threads);
        List<Future<?>> done = new ArrayList<>();
        for (int t = 0; t < threads; t++) {
            final int offset = t;
            done.add(pool.submit(() -> {
                start.await();
                for (int r = 0; r < rounds; r++) {
                    for (int k = 0; k < CASES.length; k++) {
                        int i = (k + offset + r) % CASES.length;
                        String got = CoreApi.get(null, CASES[i][1]);
                        if (!expected[i].equals(got)) mismatches.add(CASES[i][0]);
                    }
                }
                return null;
            }));
        }
        start.countDown();
        for (Future<?> f : done) f.get(60, TimeUnit.SECONDS);
        pool.shutdown();
        if (mismatches.isEmpty()) {
            System.out.println("ok   " + threads + " threads agree with the single-threaded results");
        } else {
            failures++;
            System.out.println("FAIL threads: " + mismatches.size() + " mismatches, first "
                    + mismatches.peek());
        }
    }

    public static void main(String[] args) throws Exception {
        if (args.length != 1) {
            System.err.println("usage: CoreApiJvmTest KEY_FILE");
            System.exit(2);
        }
        key = Files.readAllBytes(Paths.get(args[0]));
        if (key.length != 28) {
            System.err.println("the key file holds " + key.length + " bytes, not 28");
            System.exit(2);
        }
        singleThreaded();
        nullParams();
        manyThreads();
        if (failures != 0) {
            System.out.println(failures + " check(s) FAILED");
            System.exit(1);
        }
        System.out.println("all checks passed");
    }
}
