package com.ruxo.sales.server.check;

import com.ruxo.sales.server.KeyRing;
import com.ruxo.sales.server.SignatureVerifier;
import com.ruxo.sales.server.nonce.InMemoryNonceStore;
import com.ruxo.sales.server.nonce.JdbcNonceStore;
import java.io.IOException;
import java.lang.reflect.InvocationTargetException;
import java.nio.file.InvalidPathException;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import javax.naming.InitialContext;
import javax.naming.NamingException;
import javax.sql.DataSource;

/**
 * Reads named settings, as a filter's init-parameters give them, into a {@link SignatureCheck}:
 * what {@link SignatureCheck#fromSettings} does (its Javadoc lists the settings), for the javax and
 * the jakarta filter alike. The constants are the settings' names; docs/filter.md
 * ("Init-parameters") gives each one's meaning, range and default.
 */
final class FilterInitParameters {
    static final String KEY_FILE = "keyFile";
    static final String KEY_FILES = "keyFiles";
    static final String WINDOW_SECONDS = "windowSeconds";
    static final String CLOCK_SKEW_SECONDS = "clockSkewSeconds";
    static final String MAX_BODY_BYTES = "maxBodyBytes";
    static final String NONCE_CAPACITY = "nonceCapacity";
    static final String NONCE_DATA_SOURCE = "nonceDataSource";
    static final String NONCE_TABLE = "nonceTable";
    static final String LISTENER = "listener";
    static final String HOSTS = "hosts";
    static final String ACCEPT_UNBOUND_HOST = "acceptUnboundHost";
    static final String REQUIRED_HEADERS = "requiredHeaders";
    static final String RETIRED_KEY_FILES = "retiredKeyFiles";

    private static final List<String> KNOWN = List.of(
            KEY_FILE, KEY_FILES, WINDOW_SECONDS, CLOCK_SKEW_SECONDS, MAX_BODY_BYTES, NONCE_CAPACITY, NONCE_DATA_SOURCE,
            NONCE_TABLE, LISTENER, HOSTS, ACCEPT_UNBOUND_HOST, REQUIRED_HEADERS, RETIRED_KEY_FILES);

    private FilterInitParameters() {}

    /**
     * The check that {@code parameters} configure; it owns the store it makes (its close closes
     * it). Everything is read and checked before the store is made, and a store made for a check
     * that then cannot be built is closed again.
     *
     * @throws IllegalArgumentException for an unknown or malformed parameter; a missing key file;
     *     two store settings that exclude each other; a key file that cannot be read or holds no
     *     valid key (the message never shows a key byte); a listener class that cannot be loaded
     *     or made; a data source that cannot be looked up
     */
    static SignatureCheck read(Map<String, String> parameters, ClassLoader loader) {
        for (String name : parameters.keySet()) {
            if (!KNOWN.contains(name)) {
                throw new IllegalArgumentException("unknown init-parameter " + name
                        + " of the signature filter; it reads " + String.join(", ", KNOWN));
            }
        }
        final String keyFile = parameters.get(KEY_FILE);
        final String keyFiles = parameters.get(KEY_FILES);
        final SignatureVerifier verifier;
        if (keyFile != null && keyFiles != null) {
            throw new IllegalArgumentException(KEY_FILE + " is one key, " + KEY_FILES + " several: give one of them,"
                    + " not both");
        } else if (keyFile != null) {
            verifier = verifierFromKeyFile(keyFile);
        } else if (keyFiles != null) {
            verifier = new SignatureVerifier(ringFromKeyFiles(KEY_FILES, keyFiles));
        } else {
            throw new IllegalArgumentException("the signature filter needs the init-parameter " + KEY_FILE
                    + " (the path of the file holding the 28 key bytes) or " + KEY_FILES
                    + " (label=path entries, newest first)");
        }
        final SignatureCheck.Builder check = SignatureCheck.builder(verifier)
                .windowSeconds(number(parameters, WINDOW_SECONDS, SignatureCheck.DEFAULT_WINDOW_SECONDS, 1,
                        SignatureCheck.MAX_WINDOW_SECONDS))
                .clockSkewSeconds(number(parameters, CLOCK_SKEW_SECONDS, SignatureCheck.DEFAULT_CLOCK_SKEW_SECONDS,
                        0, SignatureCheck.MAX_CLOCK_SKEW_SECONDS))
                .maxBodyBytes(number(parameters, MAX_BODY_BYTES, SignatureCheck.DEFAULT_MAX_BODY_BYTES, 0,
                        SignatureCheck.MAX_BODY_LIMIT))
                .acceptUnboundHost(bool(parameters, ACCEPT_UNBOUND_HOST));
        if (parameters.containsKey(HOSTS)) {
            setting(HOSTS, () -> check.hosts(list(parameters.get(HOSTS))));
        }
        if (parameters.containsKey(REQUIRED_HEADERS)) {
            setting(REQUIRED_HEADERS, () -> check.requiredHeaders(list(parameters.get(REQUIRED_HEADERS))));
        }
        if (parameters.containsKey(RETIRED_KEY_FILES)) {
            final KeyRing retired = ringFromKeyFiles(RETIRED_KEY_FILES, parameters.get(RETIRED_KEY_FILES));
            setting(RETIRED_KEY_FILES, () -> check.retiredKeys(retired));
        }
        final String listener = parameters.get(LISTENER);
        if (listener != null) check.listener(listener(listener.trim(), loader));
        final String capacity = parameters.get(NONCE_CAPACITY);
        final String dataSource = parameters.get(NONCE_DATA_SOURCE);
        final String table = parameters.get(NONCE_TABLE);
        if (dataSource == null) {
            if (table != null) {
                throw new IllegalArgumentException(NONCE_TABLE + " goes with " + NONCE_DATA_SOURCE);
            }
            if (capacity != null) {
                check.nonceCapacity(number(parameters, NONCE_CAPACITY, InMemoryNonceStore.DEFAULT_CAPACITY, 1,
                        Integer.MAX_VALUE));
            }
            return check.build();
        }
        if (capacity != null) {
            throw new IllegalArgumentException(NONCE_CAPACITY + " is for the filter's in-memory store; "
                    + NONCE_DATA_SOURCE + " names a shared one: give one of them, not both");
        }
        final DataSource source = lookUp(dataSource);
        final JdbcNonceStore store = table == null ? new JdbcNonceStore(source) : jdbcStore(source, table);
        try {
            return check.ownedNonceStore(store).build();
        } catch (RuntimeException e) {
            store.close();
            throw e;
        }
    }

    // A new instance of the class that loader finds by name: a SignatureListener with a public
    // no-argument constructor.
    private static SignatureListener listener(String name, ClassLoader loader) {
        final Class<?> type;
        try {
            type = Class.forName(name, true, loader != null ? loader : FilterInitParameters.class.getClassLoader());
        } catch (ClassNotFoundException | LinkageError e) {
            throw new IllegalArgumentException("init-parameter " + LISTENER + " names the class " + name
                    + ", which cannot be loaded: " + e);
        }
        if (!SignatureListener.class.isAssignableFrom(type)) {
            throw new IllegalArgumentException("init-parameter " + LISTENER + ": the class " + name + " does not"
                    + " implement " + SignatureListener.class.getName());
        }
        try {
            return (SignatureListener) type.getConstructor().newInstance();
        } catch (ReflectiveOperationException | RuntimeException | LinkageError e) {
            final Throwable cause = e instanceof InvocationTargetException ? e.getCause() : e;
            throw new IllegalArgumentException("init-parameter " + LISTENER + ": the class " + name
                    + " cannot be made with a public no-argument constructor: " + cause);
        }
    }

    private static JdbcNonceStore jdbcStore(DataSource source, String table) {
        try {
            return new JdbcNonceStore(source, table);
        } catch (IllegalArgumentException e) {
            throw new IllegalArgumentException("init-parameter " + NONCE_TABLE + ": " + e.getMessage());
        }
    }

    private static DataSource lookUp(String name) {
        final Object found;
        try {
            found = new InitialContext().lookup(name);
        } catch (NamingException e) {
            throw new IllegalArgumentException("init-parameter " + NONCE_DATA_SOURCE + " names " + name
                    + ", which cannot be looked up in JNDI: " + e);
        }
        if (!(found instanceof DataSource)) {
            throw new IllegalArgumentException("init-parameter " + NONCE_DATA_SOURCE + ": \"" + name
                    + "\" is " + (found == null ? "null" : "a " + found.getClass().getName()) + ", not a javax.sql.DataSource");
        }
        return (DataSource) found;
    }

    private static int number(Map<String, String> parameters, String name, int fallback, int min, int max) {
        final String text = parameters.get(name);
        if (text == null) return fallback;
        final String trimmed = text.trim();
        long value = -1;
        if (!trimmed.isEmpty() && trimmed.length() <= 10 && trimmed.chars().allMatch(c -> c >= '0' && c <= '9')) {
            value = Long.parseLong(trimmed);
        }
        if (value < min || value > max) {
            throw new IllegalArgumentException("init-parameter " + name + " of the signature filter is \"" + text
                    + "\"; it must be a whole number from " + min + " to " + max);
        }
        return (int) value;
    }

    // The verifier of one key file, read by the command line's rules and messages.
    private static SignatureVerifier verifierFromKeyFile(String name) {
        try {
            return SignatureVerifier.fromKeyFile(path(name));
        } catch (IOException e) {
            throw new IllegalArgumentException("init-parameter " + KEY_FILE + ": " + e.getMessage());
        }
    }

    // "label=path" entries of the init-parameter `name`, separated by commas or line breaks,
    // newest first.
    private static KeyRing ringFromKeyFiles(String name, String entries) {
        final KeyRing.Builder ring = KeyRing.builder();
        for (String trimmed : list(entries)) {
            final int equals = trimmed.indexOf('=');
            if (equals <= 0 || equals == trimmed.length() - 1) {
                throw new IllegalArgumentException("init-parameter " + name
                        + " holds an entry that is not label=path: \"" + trimmed + "\"");
            }
            final String label = trimmed.substring(0, equals).trim();
            final String file = trimmed.substring(equals + 1).trim();
            try {
                ring.addKeyFile(label, path(file));
            } catch (IOException | IllegalArgumentException e) {
                throw new IllegalArgumentException("init-parameter " + name + ", key " + label + ": "
                        + e.getMessage());
            }
        }
        try {
            return ring.build();
        } catch (IllegalStateException e) {
            throw new IllegalArgumentException("init-parameter " + name + " names no key file");
        }
    }

    // The non-empty entries of a value separated by commas or line breaks, trimmed.
    private static String[] list(String value) {
        return Arrays.stream(value.split("[,\\r\\n]")).map(String::trim).filter(e -> !e.isEmpty())
                .toArray(String[]::new);
    }

    // Applies a setting, its IllegalArgumentException prefixed with the init-parameter's name.
    private static void setting(String name, Runnable apply) {
        try {
            apply.run();
        } catch (IllegalArgumentException e) {
            throw new IllegalArgumentException("init-parameter " + name + ": " + e.getMessage());
        }
    }

    private static boolean bool(Map<String, String> parameters, String name) {
        final String text = parameters.get(name);
        if (text == null) return false;
        switch (text.trim()) {
            case "true": return true;
            case "false": return false;
            default:
                throw new IllegalArgumentException("init-parameter " + name + " of the signature filter is \""
                        + text + "\"; it must be true or false");
        }
    }

    private static Path path(String name) {
        try {
            return Paths.get(name);
        } catch (InvalidPathException e) {
            throw new IllegalArgumentException("the key file name " + name + " is not a valid path");
        }
    }
}
