package com.ruxo.sales.server;

import java.io.ByteArrayOutputStream;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;

/**
 * How the verifier's canonical string grows with the request on the hostile shape (k keys each
 * repeated k times, in rounds of descending key order), against a peer of the same size: the same
 * number of pairs with distinct keys in descending order, which is ordering by a plain merge sort.
 * Both run side by side in one JVM, in alternating rounds (the order swapping each round), and the
 * median over the rounds of the ratio hostile / distinct is printed for each size, and how much
 * each side's median time grew from the size before (four times fewer pairs). A sort grows by
 * about 4.4 per fourfold size at these sizes; rotating the key queues step by step costs n^1.5 on
 * the hostile shape, which grows by 8.
 *
 * <p>Usage: java -cp ruxo-verify.jar:ruxo-verify-bench.jar com.ruxo.sales.server.PairOrderBenchmark
 * [ROUNDS] [LARGEST_SIDE]
 */
public final class PairOrderBenchmark {
    private static byte[] request(int keys, int rounds) {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        for (int r = 0; r < rounds; ++r) {
            for (int k = keys - 1; k >= 0; --k) {
                if (out.size() != 0) out.write('&');
                String digits = Integer.toString(k);
                out.writeBytes(("k" + "0000000".substring(digits.length()) + digits + "=" + r)
                        .getBytes(StandardCharsets.US_ASCII));
            }
        }
        return out.toByteArray();
    }

    private static long time(SignatureVerifier verifier, byte[] params) {
        long start = System.nanoTime();
        byte[] canonical = LibraryRule.canonical(params);
        long elapsed = System.nanoTime() - start;
        if (canonical.length < params.length) throw new AssertionError("canonical string too short");
        return elapsed;
    }

    /** The median of the values (the mean of the middle two for an even count). */
    static double median(double[] values) {
        double[] sorted = values.clone();
        Arrays.sort(sorted);
        int n = sorted.length;
        return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }

    public static void main(String[] args) {
        final int rounds = args.length > 0 ? Integer.parseInt(args[0]) : 9;
        final int largestSide = args.length > 1 ? Integer.parseInt(args[1]) : 2048;
        final SignatureVerifier verifier =
                new SignatureVerifier("benchmark-key-of-28-bytes-xx".getBytes(StandardCharsets.US_ASCII));
        System.out.println("pairs      hostile/distinct median (min-max)   growth x4: hostile, distinct");
        double previousHostile = 0, previousDistinct = 0;
        for (int side = 128; side <= largestSide; side *= 2) {
            final byte[] hostile = request(side, side);
            final byte[] distinct = request(side * side, 1);
            // Warm up both paths at this size.
            time(verifier, hostile);
            time(verifier, distinct);
            double[] ratios = new double[rounds];
            double[] hostileTimes = new double[rounds];
            double[] distinctTimes = new double[rounds];
            for (int r = 0; r < rounds; ++r) {
                long h, d;
                if (r % 2 == 0) {
                    h = time(verifier, hostile);
                    d = time(verifier, distinct);
                } else {
                    d = time(verifier, distinct);
                    h = time(verifier, hostile);
                }
                hostileTimes[r] = h;
                distinctTimes[r] = d;
                ratios[r] = (double) h / d;
            }
            double[] sortedRatios = ratios.clone();
            Arrays.sort(sortedRatios);
            double hostileMedian = median(hostileTimes), distinctMedian = median(distinctTimes);
            String growth = previousHostile == 0 ? "" : String.format("%.2f, %.2f",
                    hostileMedian / previousHostile, distinctMedian / previousDistinct);
            System.out.printf("%-10d %.2fx (%.2f-%.2f)%20s%n", side * side, median(ratios),
                    sortedRatios[0], sortedRatios[rounds - 1], growth);
            previousHostile = hostileMedian;
            previousDistinct = distinctMedian;
        }
    }
}
