package com.ruxo.sales.server;

import java.io.ByteArrayOutputStream;
import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.SplittableRandom;

/**
 * ExchangeOrder against the exchange procedure itself (a plain double loop) on random arrays with
 * repeated keys and on hostile shapes, and, at sizes where the double loop is too slow, against
 * the key queues rotated one step at a time.
 */
public final class ExchangeOrderTest {
    // Keys that begin one another, compare differently as signed and as unsigned bytes, or are one
    // byte long.
    private static final byte[][] KEYS = {
        Check.bytes("a"), Check.bytes("ab"), Check.bytes("abc"), Check.bytes("b"), Check.bytes("B"),
        Check.bytes("\u007f"), Check.bytes("\u0080"), Check.bytes("\u00ff"), Check.bytes("a\u00ff"),
        Check.bytes("0")
    };

    /** The request "key0=0&key1=1&..." of keys without "&" or "=". */
    private static Pairs request(List<byte[]> keys) {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        for (int i = 0; i < keys.size(); ++i) {
            if (i != 0) out.write('&');
            out.writeBytes(keys.get(i));
            out.write('=');
            out.writeBytes(Check.bytes(Integer.toString(i)));
        }
        byte[] text = out.toByteArray();
        return Pairs.parse(text, text.length);
    }

    private static int compareKeys(Pairs p, int a, int b) {
        return Arrays.compareUnsigned(
                p.text, p.keyStart[a], p.keyEnd[a], p.text, p.keyStart[b], p.keyEnd[b]);
    }

    /** The exchange procedure on the pairs' indices. */
    static int[] byExchange(Pairs p) {
        int[] order = new int[p.count];
        for (int i = 0; i < order.length; ++i) order[i] = i;
        for (int i = 0; i + 1 < order.length; ++i) {
            for (int j = i + 1; j < order.length; ++j) {
                if (compareKeys(p, order[i], order[j]) > 0) {
                    int held = order[i];
                    order[i] = order[j];
                    order[j] = held;
                }
            }
        }
        return order;
    }

    /**
     * The key queues rotated one step at a time: each key's positions appended in turn, each
     * followed by as many front-to-back moves (mod the queue's length) as there are pairs with a
     * smaller key before the key's next position. Slow on the adversarial shape, but far faster
     * than the double loop.
     */
    static int[] byRotatingQueues(Pairs p) {
        Integer[] sorted = new Integer[p.count];
        for (int i = 0; i < sorted.length; ++i) sorted[i] = i;
        Arrays.sort(sorted, (x, y) -> compareKeys(p, x, y)); // stable
        int[] order = new int[p.count];
        for (int start = 0; start < sorted.length; ) {
            int end = start + 1;
            while (end < sorted.length && compareKeys(p, sorted[end], sorted[start]) == 0) ++end;
            ArrayDeque<Integer> queue = new ArrayDeque<>();
            for (int i = start; i < end; ++i) {
                int position = sorted[i];
                int next = i + 1 < end ? sorted[i + 1] : p.count;
                queue.addLast(position);
                int smaller = 0;
                for (int q = position + 1; q < next; ++q) {
                    if (compareKeys(p, q, position) < 0) ++smaller;
                }
                for (int r = smaller % queue.size(); r > 0; --r) queue.addLast(queue.pollFirst());
            }
            for (int i = start; i < end; ++i) order[i] = queue.pollFirst();
            start = end;
        }
        return order;
    }

    private static List<byte[]> keysOf(byte[] params) {
        Pairs p = Pairs.parse(params, params.length);
        List<byte[]> keys = new ArrayList<>();
        for (int i = 0; i < p.count; ++i) keys.add(Arrays.copyOfRange(p.text, p.keyStart[i], p.keyEnd[i]));
        return keys;
    }

    private static void expectExchangeOrder(Pairs p, String what) {
        int[] expected = byExchange(p);
        int[] got = ExchangeOrder.of(p);
        if (!Arrays.equals(expected, got)) {
            throw new AssertionError(what + " (" + p.count + " pairs): order differs\n  expected "
                    + Arrays.toString(Arrays.copyOf(expected, Math.min(40, expected.length)))
                    + "\n  got      " + Arrays.toString(Arrays.copyOf(got, Math.min(40, got.length))));
        }
    }

    private static List<byte[]> ascendingRounds(int keys, int rounds) {
        List<byte[]> out = new ArrayList<>();
        for (int r = 0; r < rounds; ++r) {
            for (int k = 0; k < keys; ++k) out.add(Check.bytes("k" + (char) ('A' + k)));
        }
        return out;
    }

    public static void main(String[] args) {
        Check check = new Check();

        check.test("random arrays over keys that repeat, as the exchange procedure", () -> {
            SplittableRandom rng = new SplittableRandom(0x5eed0001L);
            for (int round = 0; round < 3000; ++round) {
                int distinct = 1 + rng.nextInt(KEYS.length);
                int n = rng.nextInt(round % 10 == 0 ? 400 : 40);
                List<byte[]> keys = new ArrayList<>();
                for (int i = 0; i < n; ++i) keys.add(KEYS[rng.nextInt(distinct)]);
                expectExchangeOrder(request(keys), "random array " + round);
            }
        });

        check.test("hostile shapes, as the exchange procedure", () -> {
            Object[][] shapes = {
                {"descending rounds 2x2", keysOf(RandomParams.descendingRounds(2, 2))},
                {"descending rounds 3x7", keysOf(RandomParams.descendingRounds(3, 7))},
                {"descending rounds 9x4", keysOf(RandomParams.descendingRounds(9, 4))},
                {"descending rounds 60x60", keysOf(RandomParams.descendingRounds(60, 60))},
                {"ascending rounds 20x30", ascendingRounds(20, 30)},
                {"one key 500 times", Collections.nCopies(500, Check.bytes("k"))},
                {"distinct keys descending", keysOf(RandomParams.descendingRounds(700, 1))},
            };
            for (Object[] shape : shapes) {
                @SuppressWarnings("unchecked")
                List<byte[]> keys = (List<byte[]>) shape[1];
                expectExchangeOrder(request(keys), (String) shape[0]);
            }
        });

        check.test("one key between runs of smaller keys of every length", () -> {
            // The queue of "m" rotates by 0, 1, 2, ... pairs: each count mod the queue's length.
            List<byte[]> keys = new ArrayList<>();
            for (int run = 0; run < 40; ++run) {
                keys.add(Check.bytes("m"));
                for (int k = 0; k < run; ++k) keys.add(Check.bytes(k % 2 == 0 ? "a" : "b"));
            }
            expectExchangeOrder(request(keys), "growing runs");
        });

        check.test("arrays of 0, 1 and 2 pairs", () -> {
            expectExchangeOrder(request(List.of()), "no pair");
            expectExchangeOrder(request(List.of(Check.bytes("a"))), "one pair");
            expectExchangeOrder(request(List.of(Check.bytes("b"), Check.bytes("a"))), "two pairs");
            expectExchangeOrder(request(List.of(Check.bytes("a"), Check.bytes("a"))), "one key twice");
        });

        check.test("large adversarial shapes, as the queues rotated step by step", () -> {
            Object[][] shapes = {
                {"descending rounds 300x300", RandomParams.descendingRounds(300, 300)},
                {"descending rounds 1000x40", RandomParams.descendingRounds(1000, 40)},
                {"descending rounds 40x2000", RandomParams.descendingRounds(40, 2000)},
            };
            for (Object[] shape : shapes) {
                byte[] params = (byte[]) shape[1];
                Pairs p = Pairs.parse(params, params.length);
                Check.isTrue(Arrays.equals(byRotatingQueues(p), ExchangeOrder.of(p)),
                        shape[0] + ": order differs from the queues rotated step by step");
            }
        });

        System.exit(check.finish());
    }
}
