import com.ruxo.sales.util.CoreApi;

/**
 * Ways of writing the Java method's native glue (bench/java/jni_variants.cpp), timed side by side
 * with CoreApi.get in one JVM on the self-test's kind of request: how the string's bytes are
 * obtained (GetStringUTFChars; GetStringUTFLength and GetStringUTFRegion into a stack buffer; or
 * GetStringUTFRegion into a zeroed stack buffer without asking for the length), where the
 * signed text goes (a malloc'd result or a stack buffer), and the VM's own share (the same calls
 * with a copy instead of signing).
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

    static native String copyByZeroedRegion(String s);

    static native String signByZeroedRegionToStack(String s);

    public static void main(String[] args) throws Exception {
        int rounds = args.length > 0 ? Integer.parseInt(args[0]) : 15;
        int calls = args.length > 1 ? Integer.parseInt(args[1]) : 200_000;
        String expected = CoreApi.get(null, SideBySide.TYPICAL_REQUEST);
        SideBySide.Call[] signers = {JniVariantBenchmark::signByChars, JniVariantBenchmark::signByCharsToStack,
                          JniVariantBenchmark::signByRegion, JniVariantBenchmark::signByRegionToStack,
                          JniVariantBenchmark::signByZeroedRegionToStack};
        for (SideBySide.Call c : signers) {
            String got = c.call(SideBySide.TYPICAL_REQUEST);
            if (!expected.equals(got)) {
                System.err.println("a variant disagrees with CoreApi.get:\n  " + got + "\n  " + expected);
                System.exit(1);
            }
        }
        System.out.printf("%s %s, %d rounds of %d calls each%n", System.getProperty("java.vm.name"),
                System.getProperty("java.version"), rounds, calls);
        SideBySide.Call api = s -> CoreApi.get(null, s);
        SideBySide.compare("Chars, malloc'd result / CoreApi.get", JniVariantBenchmark::signByChars, api, rounds,
                calls);
        SideBySide.compare("Chars, stack result / CoreApi.get", JniVariantBenchmark::signByCharsToStack, api,
                rounds, calls);
        SideBySide.compare("Region, malloc'd result / CoreApi.get", JniVariantBenchmark::signByRegion, api,
                rounds, calls);
        SideBySide.compare("Region, stack result / CoreApi.get", JniVariantBenchmark::signByRegionToStack, api,
                rounds, calls);
        SideBySide.compare("Zeroed region, stack result / CoreApi.get",
                JniVariantBenchmark::signByZeroedRegionToStack, api, rounds, calls);
        SideBySide.compare("VM share, Chars: copy / sign", JniVariantBenchmark::copyByChars,
                JniVariantBenchmark::signByChars, rounds, calls);
        SideBySide.compare("VM share, Region: copy / sign to stack", JniVariantBenchmark::copyByRegion,
                JniVariantBenchmark::signByRegionToStack, rounds, calls);
        SideBySide.compare("VM share, zeroed region: copy / sign to stack",
                JniVariantBenchmark::copyByZeroedRegion, JniVariantBenchmark::signByZeroedRegionToStack,
                rounds, calls);
        SideBySide.compare("VM share of CoreApi.get: copy / CoreApi.get",
                JniVariantBenchmark::copyByZeroedRegion, api, rounds, calls);
    }
}
