package com.ruxo.sales.server;

import java.io.IOException;
import java.io.PrintStream;
import java.nio.file.AccessDeniedException;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.Paths;

/**
 * A signing key file read by the client build's rules: exactly the 28 key bytes, none of them 0x00
 * or 0xFF. A file whose last byte is a line ending is accepted with a warning. Messages name the
 * file, sizes and offsets, never a key byte.
 */
final class KeyFile {
    /** A key file that is refused; the message says why. */
    static final class Refused extends Exception {
        private static final long serialVersionUID = 1L;

        Refused(String message) {
            super(message);
        }
    }

    private KeyFile() {}

    /**
     * The key bytes of the file `name`; a warning, if any, goes to `warnings` with `prefix` before
     * it. The caller wipes the returned array once it is done with it.
     */
    static byte[] read(String name, PrintStream warnings, String prefix) throws Refused {
        final Path path = Paths.get(name);
        final byte[] bytes;
        try {
            if (Files.isDirectory(path)) throw new Refused("cannot read " + name + ": Is a directory");
            // A regular file of the wrong size is refused without reading it.
            if (Files.isRegularFile(path)) {
                final long size = Files.size(path);
                if (size != SignatureVerifier.KEY_LENGTH) throw wrongSize(name, size);
            }
            bytes = Files.readAllBytes(path);
        } catch (NoSuchFileException e) {
            throw new Refused("no such file: " + name);
        } catch (AccessDeniedException e) {
            throw new Refused("cannot read " + name + ": Permission denied");
        } catch (IOException e) {
            throw new Refused("cannot read " + name + ": " + e.getMessage());
        }
        if (bytes.length != SignatureVerifier.KEY_LENGTH) throw wrongSize(name, bytes.length);
        for (int i = 0; i < bytes.length; ++i) {
            if (bytes[i] == 0) {
                throw new Refused(
                        name + " has a 0x00 byte at offset " + i + "; key bytes must not be zero.");
            }
            if (bytes[i] == (byte) 0xFF) {
                throw new Refused(
                        name + " has a 0xFF byte at offset " + i
                                + "; such a byte would cut the stored key short, so it is refused.");
            }
        }
        final int last = SignatureVerifier.KEY_LENGTH - 1;
        if (bytes[last] == '\n' || bytes[last] == '\r') {
            warnings.println(
                    prefix + "warning: " + name + " ends in a line-ending byte ("
                            + (bytes[last] == '\n' ? "0x0A" : "0x0D") + ") at offset " + last
                            + "; if the key is 27 bytes and a newline, write it without the newline.");
        }
        return bytes;
    }

    private static Refused wrongSize(String name, long size) {
        return new Refused(
                name + " holds " + size + " bytes; the signing key is exactly 28 bytes"
                        + " (a trailing newline is the usual cause of 29).");
    }
}
