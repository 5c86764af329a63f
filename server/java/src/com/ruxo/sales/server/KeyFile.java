package com.ruxo.sales.server;

import java.io.IOException;
import java.nio.file.AccessDeniedException;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.function.Consumer;

/**
 * A signing key file read by the client build's rules: exactly the 28 key bytes, none of them 0x00
 * or 0xFF. A file whose last byte is a line ending is accepted with a warning. Messages name the
 * file, sizes and offsets, never a key byte. The command line, {@link
 * SignatureVerifier#fromKeyFile} and {@link KeyRing.Builder#addKeyFile} read key files here, so
 * that all three say the same.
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
     * The key bytes of the file at `path`, named `name` in messages. A warning (a key whose last
     * byte is a line ending), if any, goes to `warnings` as one line without a line break. Every
     * array that held bytes of a refused file is wiped; the caller wipes the returned array once
     * it is done with it.
     */
    static byte[] read(Path path, String name, Consumer<String> warnings) throws Refused {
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
        final String refusal = refusal(bytes, name);
        if (refusal != null) {
            Arrays.fill(bytes, (byte) 0);
            throw new Refused(refusal);
        }
        final int last = SignatureVerifier.KEY_LENGTH - 1;
        if (bytes[last] == '\n' || bytes[last] == '\r') {
            warnings.accept(
                    "warning: " + name + " ends in a line-ending byte ("
                            + (bytes[last] == '\n' ? "0x0A" : "0x0D") + ") at offset " + last
                            + "; if the key is 27 bytes and a newline, write it without the newline.");
        }
        return bytes;
    }

    // Why the file's bytes are no key, or null when they are one.
    private static String refusal(byte[] bytes, String name) {
        if (bytes.length != SignatureVerifier.KEY_LENGTH) return wrongSize(name, bytes.length).getMessage();
        for (int i = 0; i < bytes.length; ++i) {
            if (bytes[i] == 0) return name + " has a 0x00 byte at offset " + i + "; key bytes must not be zero.";
            if (bytes[i] == (byte) 0xFF) {
                return name + " has a 0xFF byte at offset " + i
                        + "; such a byte would cut the stored key short, so it is refused.";
            }
        }
        return null;
    }

    private static Refused wrongSize(String name, long size) {
        return new Refused(
                name + " holds " + size + " bytes; the signing key is exactly 28 bytes"
                        + " (a trailing newline is the usual cause of 29).");
    }
}
