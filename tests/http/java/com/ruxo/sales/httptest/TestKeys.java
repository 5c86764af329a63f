package com.ruxo.sales.httptest;

import com.ruxo.sales.server.SignatureVerifier;
import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Arrays;

/**
 * The signing key of the build under test, the one libruxo_core.so holds: its file is named by the
 * system property {@code ruxo.test.keyFile}.
 */
public final class TestKeys {
    private TestKeys() {}

    public static Path keyFile() {
        final String name = System.getProperty("ruxo.test.keyFile");
        if (name == null) throw new IllegalStateException("set -Druxo.test.keyFile to the build's key file");
        return Paths.get(name);
    }

    /** A verifier holding the build's key. */
    public static SignatureVerifier verifier() {
        try {
            final byte[] key = Files.readAllBytes(keyFile());
            try {
                return new SignatureVerifier(key);
            } finally {
                Arrays.fill(key, (byte) 0);
            }
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
    }
}
