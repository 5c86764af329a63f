package com.ruxo.sales.server;

import java.lang.management.ManagementFactory;
import java.nio.charset.StandardCharsets;
import java.security.MessageDigest;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.HexFormat;
import java.util.List;
import java.util.Random;
import java.util.SplittableRandom;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.LongAdder;

/**
 * The verifier's cost against its floor and against a naive verifier, side by side in one JVM.
 *
 * <ul>
 *   <li>The floor is what verifying cannot avoid: one reused MessageDigest over the canonical string
 *       (built beforehand) and the key, the hex of the digest, and MessageDigest.isEqual against the
 *       signature's digits.
 *   <li>The naive verifier splits the string at "&amp;" and the first "=", sorts the pairs by key
 *       with a stable sort, joins them, digests with a new MessageDigest and writes the hex with
 *       HexFormat. It gives another answer than the library whenever a key repeats and the exchange
 *       procedure's order differs from the stable sort's, which the benchmark counts.
 * </ul>
 *
 * Each comparison runs both sides in alternating rounds (the order swapping each round) after a
 * warm-up, and prints the median over the rounds of the ratio of their times, with its range.
 * Then: a verifier of a ring of three keys against a verifier of one key on the same request,
 * signed under the ring's newest key or under its third; the bytes verify allocates per input
 * byte, verifications per second of one shared verifier on many threads against one thread, and
 * verify refusing a large string that is not in strict form against the library's exact rule
 * ({@link LibraryRule#verify}) of the same string.
 *
 * <p>Usage: java -cp ruxo-verify.jar:ruxo-verify-bench.jar com.ruxo.sales.server.VerifierBenchmark
 * [ROUNDS] [SCALE] [THREADS]. SCALE (default 1) multiplies the calls per round and divides the
 * large shapes, for a smoke run; THREADS defaults to the available processors.
 */
public final class VerifierBenchmark {
    private static final byte[] KEY = "benchmark-key-of-28-bytes-xx".getBytes(StandardCharsets.US_ASCII);
    private static final SignatureVerifier VERIFIER = new SignatureVerifier(KEY);
    private static final byte[] NEWEST_KEY = "benchmark-key-the-newest-one".getBytes(StandardCharsets.US_ASCII);
    // A ring whose third key is KEY, and a verifier of its newest key alone.
    private static final SignatureVerifier RING = new SignatureVerifier(KeyRing.builder()
            .add("newest", NEWEST_KEY)
            .add("second", "benchmark-key-the-second-one".getBytes(StandardCharsets.US_ASCII))
            .add("third", KEY)
            .build());
    private static final SignatureVerifier NEWEST = new SignatureVerifier(NEWEST_KEY);
    private static final String TYPICAL =
            "IMSI=460001234567890&RIMSI=460001234567890&PMOD=1&IMEI=867530912345678&PROD=1&"
                    + "PRON=1&TYPE=1&CTYPE=1&ITYPE=1&PLMN=46000";

    private static long sink;

    /** One side of a comparison: a batch of calls. */
    interface Batch {
        long run(int calls) throws Exception;
    }

    private static long time(Batch batch, int calls) throws Exception {
        final long start = System.nanoTime();
        sink += batch.run(calls);
        return System.nanoTime() - start;
    }

    /** Prints the median ratio time(numerator) / time(denominator) over the rounds. */
    static double compare(String name, Batch numerator, Batch denominator, int rounds, int calls)
            throws Exception {
        for (int i = 0; i < 3; ++i) {
            time(numerator, calls);
            time(denominator, calls);
        }
        final double[] ratios = new double[rounds];
        for (int r = 0; r < rounds; ++r) {
            final long n, d;
            if (r % 2 == 0) {
                n = time(numerator, calls);
                d = time(denominator, calls);
            } else {
                d = time(denominator, calls);
                n = time(numerator, calls);
            }
            ratios[r] = (double) n / d;
        }
        final double[] sorted = ratios.clone();
        Arrays.sort(sorted);
        final double median = PairOrderBenchmark.median(ratios);
        System.out.printf("%-66s %.2fx (%.2f-%.2f)%n", name, median, sorted[0], sorted[rounds - 1]);
        return median;
    }

    // ---- The peers ----------------------------------------------------------------------------

    /** The floor: a reused digest over the prebuilt canonical string and key, hex, isEqual. */
    static final class Floor {
        private final MessageDigest md5;
        private final byte[] canonical;
        private final byte[] given;

        Floor(byte[] signed) throws Exception {
            md5 = MessageDigest.getInstance("MD5");
            final int marker = signed.length - 38;
            canonical = LibraryRule.canonical(Arrays.copyOf(signed, marker));
            given = Arrays.copyOfRange(signed, marker + 6, signed.length);
        }

        boolean verify() {
            md5.update(canonical);
            md5.update(KEY);
            final byte[] digest = md5.digest();
            final byte[] hex = new byte[32];
            for (int i = 0; i < 16; ++i) {
                hex[2 * i] = (byte) Character.forDigit((digest[i] >> 4) & 0xF, 16);
                hex[2 * i + 1] = (byte) Character.forDigit(digest[i] & 0xF, 16);
            }
            return MessageDigest.isEqual(hex, given);
        }
    }

    /** Split, stable sort, join, a new MessageDigest, HexFormat. */
    static boolean naiveVerify(byte[] signed) throws Exception {
        final String text = new String(signed, StandardCharsets.ISO_8859_1);
        final int marker = text.lastIndexOf("&SIGN=");
        if (marker < 0) return false;
        final List<String[]> pairs = new ArrayList<>();
        for (String segment : text.substring(0, marker).split("&")) {
            if (segment.isEmpty()) continue;
            final int equals = segment.indexOf('=');
            pairs.add(equals < 0 ? new String[] {segment, ""}
                    : new String[] {segment.substring(0, equals), segment.substring(equals + 1)});
        }
        pairs.sort((a, b) -> a[0].compareTo(b[0]));
        final StringBuilder canonical = new StringBuilder();
        for (String[] pair : pairs) {
            if (canonical.length() > 0) canonical.append('&');
            canonical.append(pair[0]).append('=').append(pair[1]);
        }
        final MessageDigest md5 = MessageDigest.getInstance("MD5");
        md5.update(canonical.toString().getBytes(StandardCharsets.ISO_8859_1));
        md5.update(KEY);
        final String hex = HexFormat.of().formatHex(md5.digest());
        return hex.equals(text.substring(marker + 6));
    }

    // ---- The shapes ---------------------------------------------------------------------------

    private static byte[] signed(String params) {
        return VERIFIER.sign(params.getBytes(StandardCharsets.ISO_8859_1));
    }

    /** 100 pairs whose 6-byte keys share a 4-byte prefix, shuffled (about 1.4 KB). */
    static byte[] sharedPrefix() {
        List<String> pairs = new ArrayList<>();
        for (int i = 0; i < 100; ++i) pairs.add(String.format("pref%02d=%08d", i, 99_999_999 - i * 7919));
        Collections.shuffle(pairs, new Random(3));
        return signed(String.join("&", pairs));
    }

    /** `keys` shuffled distinct keys "k0000000" ... with the value 1 (11 bytes a pair). */
    static byte[] distinctKeys(int keys) {
        List<String> pairs = new ArrayList<>();
        for (int i = 0; i < keys; ++i) pairs.add(String.format("k%07d=1", i));
        Collections.shuffle(pairs, new Random(4));
        return signed(String.join("&", pairs));
    }

    private static Batch strict(byte[] signed) {
        return strict(VERIFIER, signed);
    }

    private static Batch strict(SignatureVerifier verifier, byte[] signed) {
        return calls -> {
            long good = 0;
            for (int i = 0; i < calls; ++i) good += verifier.verify(signed).verified() ? 1 : 0;
            if (good != calls) throw new AssertionError("verify refused an honest request");
            return good;
        };
    }

    // The ring of three against one key, on a request under the ring's newest key and on one
    // under its third: each against the verifier of that one key.
    private static void ringOfThree(String shape, byte[] signed, int rounds, int calls) throws Exception {
        final byte[] params = Arrays.copyOf(signed, signed.length - 38);
        final byte[] underNewest = RING.signWith("newest", params);
        final byte[] underThird = RING.signWith("third", params);
        if (!RING.verify(underThird).keyLabel().equals(java.util.Optional.of("third"))) {
            throw new AssertionError("the ring does not name its third key");
        }
        compare("verify, ring of 3 / one key: newest key, " + shape,
                strict(RING, underNewest), strict(NEWEST, underNewest), rounds, calls);
        compare("verify, ring of 3 / one key: third key, " + shape,
                strict(RING, underThird), strict(VERIFIER, underThird), rounds, calls);
    }

    private static Batch floor(byte[] signed) throws Exception {
        final Floor floor = new Floor(signed);
        return calls -> {
            long good = 0;
            for (int i = 0; i < calls; ++i) good += floor.verify() ? 1 : 0;
            if (good != calls) throw new AssertionError("the floor refused an honest request");
            return good;
        };
    }

    private static Batch naive(byte[] signed) {
        return calls -> {
            long good = 0;
            for (int i = 0; i < calls; ++i) good += naiveVerify(signed) ? 1 : 0;
            if (good != calls) throw new AssertionError("the naive verifier refused an honest request");
            return good;
        };
    }

    // ---- Allocation, threads, refusal ---------------------------------------------------------

    private static double allocatedPerByte(byte[] signed, int calls) {
        final com.sun.management.ThreadMXBean threads =
                (com.sun.management.ThreadMXBean) ManagementFactory.getThreadMXBean();
        final long id = Thread.currentThread().getId();
        for (int i = 0; i < calls; ++i) sink += VERIFIER.verify(signed).verified() ? 1 : 0;
        final long before = threads.getThreadAllocatedBytes(id);
        for (int i = 0; i < calls; ++i) sink += VERIFIER.verify(signed).verified() ? 1 : 0;
        final long after = threads.getThreadAllocatedBytes(id);
        return (double) (after - before) / calls / signed.length;
    }

    // Verifications per second of `threads` threads sharing one verifier, over `millis`.
    private static double perSecond(byte[] signed, int threads, long millis) throws Exception {
        final LongAdder done = new LongAdder();
        final AtomicBoolean stop = new AtomicBoolean();
        final CountDownLatch started = new CountDownLatch(threads);
        final List<Thread> workers = new ArrayList<>();
        for (int t = 0; t < threads; ++t) {
            Thread worker = new Thread(() -> {
                started.countDown();
                long n = 0;
                while (!stop.get()) {
                    for (int i = 0; i < 64; ++i) n += VERIFIER.verify(signed).verified() ? 1 : 0;
                }
                done.add(n);
            });
            workers.add(worker);
            worker.start();
        }
        started.await();
        final long start = System.nanoTime();
        Thread.sleep(millis);
        stop.set(true);
        for (Thread worker : workers) worker.join();
        return done.sum() / ((System.nanoTime() - start) / 1e9);
    }

    // How many of `count` random requests with repeated keys the naive verifier refuses, though the
    // library signed them.
    private static int naiveDisagreements(int count) throws Exception {
        final SplittableRandom rng = new SplittableRandom(5);
        final String[] keys = {"a", "b", "c", "ab", "B"};
        int disagree = 0;
        for (int r = 0; r < count; ++r) {
            final StringBuilder s = new StringBuilder();
            final int pairs = 2 + rng.nextInt(10);
            for (int i = 0; i < pairs; ++i) {
                if (i > 0) s.append('&');
                s.append(keys[rng.nextInt(keys.length)]).append('=').append(i);
            }
            final byte[] signed = signed(s.toString());
            if (!LibraryRule.verify(VERIFIER, signed)) throw new AssertionError("LibraryRule.verify refused what sign made");
            if (!naiveVerify(signed)) ++disagree;
        }
        return disagree;
    }

    public static void main(String[] args) throws Exception {
        final int rounds = args.length > 0 ? Integer.parseInt(args[0]) : 15;
        final double scale = args.length > 1 ? Double.parseDouble(args[1]) : 1;
        final int threads = args.length > 2 ? Integer.parseInt(args[2])
                : Runtime.getRuntime().availableProcessors();
        final int calls = Math.max(1, (int) (20_000 * scale));

        final byte[] typical = signed(TYPICAL);
        final byte[] prefixed = sharedPrefix();
        final byte[] distinct = distinctKeys(Math.max(100, (int) (60_000 * Math.min(1, scale))));
        System.out.printf("shapes: typical %d B, shared prefix %d B, distinct keys %d B%n",
                typical.length, prefixed.length, distinct.length);

        compare("verify / floor, typical request", strict(typical), floor(typical), rounds, calls);
        compare("verify / floor, 100 pairs, keys sharing 4 bytes", strict(prefixed), floor(prefixed),
                rounds, Math.max(1, calls / 8));
        compare("verify / floor, " + (distinct.length / 11) + " shuffled distinct keys",
                strict(distinct), floor(distinct), rounds, Math.max(1, calls / 4000));
        compare("naive / verify, typical request", naive(typical), strict(typical), rounds, calls);
        compare("naive / verify, 100 pairs, keys sharing 4 bytes", naive(prefixed), strict(prefixed),
                rounds, Math.max(1, calls / 8));
        ringOfThree("typical request", typical, rounds, calls);
        ringOfThree("100 pairs", prefixed, rounds, Math.max(1, calls / 8));
        ringOfThree((distinct.length / 11) + " distinct keys", distinct, rounds, Math.max(1, calls / 4000));
        final int disagreements = naiveDisagreements(2000);
        System.out.printf("%-66s %d of 2000%n", "naive verifier refuses library-signed requests with repeated keys",
                disagreements);

        System.out.printf("%-66s %.2f, %.2f%n", "bytes verify allocates per input byte (typical, 100 pairs)",
                allocatedPerByte(typical, calls), allocatedPerByte(prefixed, calls));

        final long millis = Math.max(50, (long) (2000 * Math.min(1, scale)));
        perSecond(typical, threads, millis); // warm-up
        final double[] scaling = new double[Math.max(1, rounds / 5)];
        for (int r = 0; r < scaling.length; ++r) {
            final double one = perSecond(typical, 1, millis);
            scaling[r] = perSecond(typical, threads, millis) / one;
        }
        System.out.printf("%-66s %.2fx%n", "verifications per second, " + threads + " threads / 1 thread",
                PairOrderBenchmark.median(scaling));

        // Shuffled distinct keys, and at the very end a segment with a second "=": not in normal
        // form, and found only when the scan reaches it.
        final int refusedPairs = Math.max(1000, (int) (6_100_000 * Math.min(1, scale)));
        final byte[] pairs = distinctKeys(refusedPairs);
        final byte[] malformed = Arrays.copyOf(pairs, pairs.length - 38 + 6);
        System.arraycopy("&z=1=2".getBytes(StandardCharsets.US_ASCII), 0, malformed, pairs.length - 38, 6);
        final byte[] refused = VERIFIER.sign(malformed);
        compare("verify / LibraryRule.verify refusing " + (refused.length >> 10) + " KiB, second '=' at the end",
                n -> {
                    long accepted = 0;
                    for (int i = 0; i < n; ++i) accepted += VERIFIER.verify(refused).verified() ? 1 : 0;
                    if (accepted != 0) throw new AssertionError("verify accepted a second '='");
                    return accepted;
                },
                n -> {
                    long accepted = 0;
                    for (int i = 0; i < n; ++i) accepted += LibraryRule.verify(VERIFIER, refused) ? 1 : 0;
                    if (accepted != n) throw new AssertionError("LibraryRule.verify refused the exact rule's string");
                    return accepted;
                }, Math.max(3, rounds / 3), 1);
        if (sink == 42) System.out.println();
    }
}
