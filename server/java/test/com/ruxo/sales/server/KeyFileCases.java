package com.ruxo.sales.server;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * Key files that every reader of key files refuses (the command lines, the verifier's loader and
 * the key ring's), each with the message they all give for it: a missing file, a file of 27
 * bytes, a key saved with a trailing newline, and a key with a 0x00 or a 0xFF byte.
 */
final class KeyFileCases {
    private KeyFileCases() {}

    /** {the file's path, the message}, the files written in `dir` from a valid `key`. */
    static List<String[]> refused(Path dir, byte[] key) throws IOException {
        byte[] zero = key.clone();
        zero[5] = 0;
        byte[] ff = key.clone();
        ff[27] = (byte) 0xFF;
        byte[] newline = Arrays.copyOf(key, 29);
        newline[28] = '\n';
        String wrongSize = " bytes; the signing key is exactly 28 bytes (a trailing newline is the usual cause of 29).";
        List<String[]> cases = new ArrayList<>();
        String missing = dir.resolve("missing.key").toString();
        cases.add(new String[] {missing, "no such file: " + missing});
        String file = write(dir, "short.key", Arrays.copyOf(key, 27));
        cases.add(new String[] {file, file + " holds 27" + wrongSize});
        file = write(dir, "newline.key", newline);
        cases.add(new String[] {file, file + " holds 29" + wrongSize});
        file = write(dir, "zero.key", zero);
        cases.add(new String[] {file, file + " has a 0x00 byte at offset 5; key bytes must not be zero."});
        file = write(dir, "ff.key", ff);
        cases.add(new String[] {file, file + " has a 0xFF byte at offset 27;"
                + " such a byte would cut the stored key short, so it is refused."});
        return cases;
    }

    private static String write(Path dir, String name, byte[] bytes) throws IOException {
        return Files.write(dir.resolve(name), bytes).toString();
    }
}
