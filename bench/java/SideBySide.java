import java.util.Arrays;

/**
 * Two sides of a comparison timed in one JVM: after a warm-up that lets the JIT compile both, each
 * round times a batch of calls of one side and then of the other (the order alternating from round
 * to round) and takes the ratio of the two times. The median ratio over the rounds is printed, with
 * the median times per call.
 */
final class SideBySide {
    /** A batch of calls of one side, on the self-test's kind of request. */
    interface Call {
        String call(String params) throws Exception;
    }

    static final String TYPICAL_REQUEST =
            "IMSI=460001234567890&RIMSI=460001234567890&PMOD=1&IMEI=867530912345678&PROD=1&"
                    + "PRON=1&TYPE=1&CTYPE=1&ITYPE=1&PLMN=46000";

    private static long sink;

    private SideBySide() {}

    private static long time(Call c, int calls) throws Exception {
        long start = System.nanoTime();
        for (int i = 0; i < calls; i++) sink += c.call(TYPICAL_REQUEST).length();
        return System.nanoTime() - start;
    }

    /** Prints the median of time(numerator) / time(denominator) over the rounds. */
    static void compare(String name, Call numerator, Call denominator, int rounds, int calls)
            throws Exception {
        int warmUp = Math.max(calls, 20_000);
        for (int i = 0; i < 3; i++) {
            time(numerator, warmUp);
            time(denominator, warmUp);
        }
        double[] ratios = new double[rounds];
        double[] numeratorNs = new double[rounds];
        double[] denominatorNs = new double[rounds];
        for (int r = 0; r < rounds; r++) {
            long tn, td;
            if (r % 2 == 0) {
                td = time(denominator, calls);
                tn = time(numerator, calls);
            } else {
                tn = time(numerator, calls);
                td = time(denominator, calls);
            }
            ratios[r] = (double) tn / td;
            numeratorNs[r] = (double) tn / calls;
            denominatorNs[r] = (double) td / calls;
        }
        Arrays.sort(ratios);
        Arrays.sort(numeratorNs);
        Arrays.sort(denominatorNs);
        System.out.printf("%-52s median %.2fx  (min %.2fx, max %.2fx; median %.0f ns vs %.0f ns per"
                        + " call)%n",
                name, ratios[rounds / 2], ratios[0], ratios[rounds - 1], numeratorNs[rounds / 2],
                denominatorNs[rounds / 2]);
        if (sink == 42) System.out.println();  // keeps the results alive
    }
}
