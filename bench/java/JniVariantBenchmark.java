import com.ruxo.sales.util.CoreApi;

import java.util.Arrays;

/**
 * Ways of writing the Java method's native glue (bench/java/jni_variants.cpp), timed side by side
 * with CoreApi.get in one JVM on the self-test's kind of request: how the string's bytes are
 * obtained (GetStringUTFChars, or GetStringUTFLength and GetStringUTFRegion into a stack buffer),
 * where the signed text goes (a malloc'd result or a stack buffer), and the VM's own share (the
 * same calls with a copy instead of signing).
 *
 * <p>After a warm-up, each round times a batch of calls of one side and then of the other (the
 * order alternating from round to round) and takes the ratio; the median over the rounds is
 * reported.
 *
 * <p>Usage: java -Djava.library.path=DIR -cp CLASSES JniVariantBenchmark [ROUNDS [CALLS]]
 */
public final class JniVariantBenchmark {
    static {
        System.loadLibrary("ruxo_jni_variants");
    }

    static native String copyByChars(String s);

    static native String copyByRegion(String s);

    static native String signByChars(String s);

    static native String signByCharsToStack(String s);

    static native String signByRegion(String s);

    static native String signByRegionToStack(String s);

    interface Call {
        String call(String s);
    }

    static long sink;

    static long time(Call c, String s, int calls) {
        long start = System.nanoTime();
        for (int i = 0; i < calls; i++) sink += c.call(s).length();
        return System.nanoTime() - start;
    }

    /** The median ratio time(a) / time(b), with the median times per call. */
    static void compare(String name, Call a, Call b, int rounds, int calls) {
        int warmUp = Math.max(calls, 20_000);
        for (int i = 0; i < 3; i++) {
            time(a, SignerBenchmark.TYPICAL_REQUEST, warmUp);
            time(b, SignerBenchmark.TYPICAL_REQUEST, warmUp);
        }
        double[] ratios = new double[rounds];
        double[] aNs = new double[rounds];
        double[] bNs = new double[rounds];
        for (int r = 0; r < rounds; r++) {
            long ta, tb;
            if (r % 2 == 0) {
                ta = time(a, SignerBenchmark.TYPICAL_REQUEST, calls);
                tb = time(b, SignerBenchmark.TYPICAL_REQUEST, calls);
            } else {
                tb = time(b, SignerBenchmark.TYPICAL_REQUEST, calls);
                ta = time(a, SignerBenchmark.TYPICAL_REQUEST, calls);
            }
            ratios[r] = (double) ta / tb;
            aNs[r] = (double) ta / calls;
            bNs[r] = (double) tb / calls;
        }
        Arrays.sort(ratios);
        Arrays.sort(aNs);
        Arrays.sort(bNs);
        System.out.printf("%-52s median %.2fx  (min %.2fx, max %.2fx; median %.0f ns vs %.0f ns)%n",
                name, ratios[rounds / 2], ratios[0], ratios[rounds - 1], aNs[rounds / 2],
                bNs[rounds / 2]);
    }

    public static void main(String[] args) {
        int rounds = args.length > 0 ? Integer.parseInt(args[0]) : 15;
        int calls = args.length > 1 ? Integer.parseInt(args[1]) : 200_000;
        String expected = CoreApi.get(null, SignerBenchmark.TYPICAL_REQUEST);
        Call[] signers = {JniVariantBenchmark::signByChars, JniVariantBenchmark::signByCharsToStack,
                          JniVariantBenchmark::signByRegion, JniVariantBenchmark::signByRegionToStack};
        for (Call c : signers) {
            String got = c.call(SignerBenchmark.TYPICAL_REQUEST);
            if (!expected.equals(got)) {
                System.err.println("a variant disagrees with CoreApi.get:\n  " + got + "\n  " + expected);
                System.exit(1);
            }
        }
        System.out.printf("%s %s, %d rounds of %d calls each%n", System.getProperty("java.vm.name"),
                System.getProperty("java.version"), rounds, calls);
        Call api = s -> CoreApi.get(null, s);
        compare("Chars, malloc'd result / CoreApi.get", JniVariantBenchmark::signByChars, api, rounds,
                calls);
        compare("Chars, stack result / CoreApi.get", JniVariantBenchmark::signByCharsToStack, api,
                rounds, calls);
        compare("Region, malloc'd result / CoreApi.get", JniVariantBenchmark::signByRegion, api,
                rounds, calls);
        compare("Region, stack result / CoreApi.get", JniVariantBenchmark::signByRegionToStack, api,
                rounds, calls);
        compare("VM share, Chars: copy / sign", JniVariantBenchmark::copyByChars,
                JniVariantBenchmark::signByChars, rounds, calls);
        compare("VM share, Region: copy / sign to stack", JniVariantBenchmark::copyByRegion,
                JniVariantBenchmark::signByRegionToStack, rounds, calls);
        compare("VM share of CoreApi.get: Region copy / CoreApi.get", JniVariantBenchmark::copyByRegion,
                api, rounds, calls);
        if (sink == 42) System.out.println();
    }
}
