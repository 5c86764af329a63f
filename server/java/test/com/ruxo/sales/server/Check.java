package com.ruxo.sales.server;

import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import java.util.Objects;

/**
 * A small test runner: named cases, each run on its own, a failure reported with its case's name,
 * and a closing "N passed, N failed" line. The exit status is 1 when any case failed.
 */
public final class Check {
    /** A case's body. */
    public interface Body {
        void run() throws Exception;
    }

    private int passed;
    private int failed;

    /** Runs one case; an exception or a failed assertion fails it, and the next case runs. */
    public void test(String name, Body body) {
        try {
            body.run();
            ++passed;
            System.out.println("ok   " + name);
        } catch (Throwable t) {
            ++failed;
            System.out.println("FAIL " + name + ": " + t);
            if (!(t instanceof AssertionError)) t.printStackTrace(System.out);
        }
    }

    /** Prints the closing line and returns the exit status. */
    public int finish() {
        System.out.println(passed + " passed, " + failed + " failed");
        return failed == 0 ? 0 : 1;
    }

    public static void isTrue(boolean condition, String what) {
        if (!condition) throw new AssertionError(what);
    }

    public static void equal(Object expected, Object actual, String what) {
        if (!Objects.equals(expected, actual)) {
            throw new AssertionError(what + ": expected <" + expected + "> but got <" + actual + ">");
        }
    }

    static void equal(byte[] expected, byte[] actual, String what) {
        if (!Arrays.equals(expected, actual)) {
            throw new AssertionError(
                    what + ":\n  expected " + show(expected) + "\n  got      " + show(actual));
        }
    }

    /** The body must throw `type`; returns what it threw. */
    public static <T extends Throwable> T throwsA(Class<T> type, Body body, String what) {
        try {
            body.run();
        } catch (Throwable t) {
            if (type.isInstance(t)) return type.cast(t);
            throw new AssertionError(what + ": threw " + t + ", expected " + type.getSimpleName(), t);
        }
        throw new AssertionError(what + ": threw nothing, expected " + type.getSimpleName());
    }

    static byte[] bytes(String latin1) {
        return latin1.getBytes(StandardCharsets.ISO_8859_1);
    }

    /** Bytes as printable ASCII with \xNN escapes, cut after 160 bytes. */
    static String show(byte[] b) {
        if (b == null) return "null";
        StringBuilder s = new StringBuilder("\"");
        for (int i = 0; i < b.length && i < 160; ++i) {
            int c = b[i] & 0xFF;
            if (c >= 0x20 && c < 0x7F && c != '\\') {
                s.append((char) c);
            } else {
                s.append(String.format("\\x%02x", c));
            }
        }
        if (b.length > 160) s.append("...(").append(b.length).append(" bytes)");
        return s.append('"').toString();
    }

    static String hex(byte[] b) {
        StringBuilder s = new StringBuilder(b.length * 2);
        for (byte x : b) s.append(Character.forDigit((x >> 4) & 0xF, 16)).append(Character.forDigit(x & 0xF, 16));
        return s.toString();
    }

    static byte[] fromHex(String hex) {
        if (hex.length() % 2 != 0) throw new IllegalArgumentException("odd hex length");
        byte[] out = new byte[hex.length() / 2];
        for (int i = 0; i < out.length; ++i) {
            int high = Character.digit(hex.charAt(2 * i), 16);
            int low = Character.digit(hex.charAt(2 * i + 1), 16);
            if (high < 0 || low < 0) throw new IllegalArgumentException("not hex: " + hex);
            out[i] = (byte) (high * 16 + low);
        }
        return out;
    }
}
