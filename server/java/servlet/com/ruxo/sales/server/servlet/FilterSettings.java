package com.ruxo.sales.server.servlet;

import com.ruxo.sales.server.SignatureVerifier;
import com.ruxo.sales.server.servlet.InMemoryNonceStore;
import com.ruxo.sales.server.servlet.JdbcNonceStore;
import com.ruxo.sales.server.servlet.NonceStore;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.InvalidPathException;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import javax.naming.InitialContext;
import javax.naming.NamingException;
import javax.servlet.FilterConfig;
import javax.servlet.ServletException;
import javax.sql.DataSource;

/** The signature filter's settings, immutable, from its constructor and init-parameters. */
final class FilterSettings {
    private static final List<String> KNOWN_PARAMETERS =
            List.of(
                    SignatureFilter.KEY_FILE_PARAMETER,
                    SignatureFilter.WINDOW_SECONDS_PARAMETER,
                    SignatureFilter.MAX_BODY_BYTES_PARAMETER,
                    SignatureFilter.NONCE_CAPACITY_PARAMETER,
                    SignatureFilter.NONCE_DATA_SOURCE_PARAMETER);
    private static final int MAX_WINDOW_SECONDS = 86_400;
    /** Leaves room for one more byte than the limit in a Java array. */
    static final int MAX_BODY_LIMIT = Integer.MAX_VALUE - 16;
    private static final int KEY_LENGTH = 28;

    final SignatureVerifier verifier;
    final NonceStore store;
    /** True when the filter made the store from {@code nonceDataSource}: it is the filter's to close. */
    final boolean ownsStore;
    final long windowMillis;
    final int maxBodyBytes;

    private FilterSettings(SignatureVerifier verifier, NonceStore store, boolean ownsStore,
            long windowMillis, int maxBodyBytes) {
        this.verifier = verifier;
        this.store = store;
        this.ownsStore = ownsStore;
        this.windowMillis = windowMillis;
        this.maxBodyBytes = maxBodyBytes;
    }

    static FilterSettings defaults(SignatureVerifier verifier, NonceStore store) {
        return new FilterSettings(
                verifier, store, false, SignatureFilter.DEFAULT_WINDOW_SECONDS * 1000L,
                SignatureFilter.DEFAULT_MAX_BODY_BYTES);
    }

    /**
     * The settings of a filter constructed with {@code givenVerifier} and {@code givenStore} (each
     * null when the filter reads or makes its own) and configured by {@code config}.
     */
    static FilterSettings read(FilterConfig config, SignatureVerifier givenVerifier, NonceStore givenStore)
            throws ServletException {
        for (String name : Collections.list(config.getInitParameterNames())) {
            if (!KNOWN_PARAMETERS.contains(name)) {
                throw new ServletException(
                        "unknown init-parameter " + name + " of the signature filter; it reads "
                                + String.join(", ", KNOWN_PARAMETERS));
            }
        }
        final String keyFile = config.getInitParameter(SignatureFilter.KEY_FILE_PARAMETER);
        final SignatureVerifier verifier;
        if (givenVerifier != null) {
            if (keyFile != null) {
                throw new ServletException(
                        "the signature filter was constructed with its verifier, so it takes no "
                                + SignatureFilter.KEY_FILE_PARAMETER);
            }
            verifier = givenVerifier;
        } else if (keyFile == null) {
            throw new ServletException(
                    "the signature filter needs the init-parameter "
                            + SignatureFilter.KEY_FILE_PARAMETER
                            + ": the path of the file holding the 28 key bytes");
        } else {
            verifier = verifierFromKeyFile(keyFile);
        }
        final int windowSeconds =
                number(config, SignatureFilter.WINDOW_SECONDS_PARAMETER,
                        SignatureFilter.DEFAULT_WINDOW_SECONDS, 1, MAX_WINDOW_SECONDS);
        final int maxBodyBytes =
                number(config, SignatureFilter.MAX_BODY_BYTES_PARAMETER,
                        SignatureFilter.DEFAULT_MAX_BODY_BYTES, 0, MAX_BODY_LIMIT);
        final String capacity = config.getInitParameter(SignatureFilter.NONCE_CAPACITY_PARAMETER);
        final String dataSource = config.getInitParameter(SignatureFilter.NONCE_DATA_SOURCE_PARAMETER);
        final NonceStore store;
        if (givenStore != null) {
            for (String name : List.of(SignatureFilter.NONCE_CAPACITY_PARAMETER,
                    SignatureFilter.NONCE_DATA_SOURCE_PARAMETER)) {
                if (config.getInitParameter(name) != null) {
                    throw new ServletException(
                            "the signature filter was constructed with its nonce store, so it takes no "
                                    + name);
                }
            }
            store = givenStore;
        } else if (dataSource != null) {
            if (capacity != null) {
                throw new ServletException(
                        "the signature filter takes " + SignatureFilter.NONCE_DATA_SOURCE_PARAMETER
                                + " (a shared store) or " + SignatureFilter.NONCE_CAPACITY_PARAMETER
                                + " (its own in-memory store), not both");
            }
            store = new JdbcNonceStore(lookUpDataSource(dataSource));
        } else {
            store = new InMemoryNonceStore(
                    number(config, SignatureFilter.NONCE_CAPACITY_PARAMETER,
                            InMemoryNonceStore.DEFAULT_CAPACITY, 1, Integer.MAX_VALUE));
        }
        return new FilterSettings(verifier, store, givenStore == null && dataSource != null,
                windowSeconds * 1000L, maxBodyBytes);
    }

    /** The DataSource bound to {@code name} in JNDI, e.g. java:comp/env/jdbc/nonces. */
    private static DataSource lookUpDataSource(String name) throws ServletException {
        final Object found;
        try {
            found = new InitialContext().lookup(name);
        } catch (NamingException e) {
            throw new ServletException(
                    "init-parameter " + SignatureFilter.NONCE_DATA_SOURCE_PARAMETER
                            + " of the signature filter names " + name
                            + ", which cannot be looked up in JNDI (is the container's naming on,"
                            + " and the resource declared?): " + e);
        }
        if (!(found instanceof DataSource)) {
            throw new ServletException(
                    "init-parameter " + SignatureFilter.NONCE_DATA_SOURCE_PARAMETER
                            + " of the signature filter names " + name + ", which is "
                            + (found == null ? "null" : "a " + found.getClass().getName())
                            + ", not a javax.sql.DataSource");
        }
        return (DataSource) found;
    }

    private static int number(FilterConfig config, String name, int fallback, int min, int max)
            throws ServletException {
        final String text = config.getInitParameter(name);
        if (text == null) return fallback;
        final String trimmed = text.trim();
        long value = -1;
        if (!trimmed.isEmpty() && trimmed.length() <= 10
                && trimmed.chars().allMatch(c -> c >= '0' && c <= '9')) {
            value = Long.parseLong(trimmed);
        }
        if (value < min || value > max) {
            throw new ServletException(
                    "init-parameter " + name + " of the signature filter is \"" + text
                            + "\"; it must be a whole number from " + min + " to " + max);
        }
        return (int) value;
    }

    // The key file's 28 bytes, checked by the verifier and wiped once it holds its copy.
    private static SignatureVerifier verifierFromKeyFile(String name) throws ServletException {
        final Path path;
        try {
            path = Paths.get(name);
        } catch (InvalidPathException e) {
            throw new ServletException("the key file name " + name + " is not a valid path");
        }
        byte[] key = null;
        try {
            if (!Files.isRegularFile(path)) {
                throw new ServletException("the key file " + name + " is not a readable regular file");
            }
            final long size = Files.size(path);
            if (size != KEY_LENGTH) {
                throw new ServletException(
                        "the key file " + name + " holds " + size
                                + " bytes; the signing key is exactly 28 bytes");
            }
            key = Files.readAllBytes(path);
            return new SignatureVerifier(key);
        } catch (IOException e) {
            throw new ServletException("cannot read the key file " + name + ": " + e.getMessage());
        } catch (IllegalArgumentException e) {
            // The verifier's message names the length or the offset, never a key byte.
            throw new ServletException("the key file " + name + " holds no valid key: " + e.getMessage());
        } finally {
            if (key != null) Arrays.fill(key, (byte) 0);
        }
    }
}
