package com.ruxo.sales.server;

import java.io.IOException;
import java.util.ArrayList;
import java.util.List;
import java.util.Optional;

/**
 * The published key ring vectors file: a header line, then name, the string sent (hex), and the
 * name of the key file that verifies it in the ring before a rotation (the first test key alone)
 * and during it (the second test key, then the first), or "bad".
 */
final class RingVectors {
    static final String HEADER = "name\tsent_hex\tbefore_rotation\tduring_rotation";

    /** One row of the file; a verdict is the key file's name, or empty for "bad". */
    static final class Vector {
        final String name;
        final byte[] sent;
        final Optional<String> beforeRotation;
        final Optional<String> duringRotation;

        Vector(String name, byte[] sent, Optional<String> beforeRotation, Optional<String> duringRotation) {
            this.name = name;
            this.sent = sent;
            this.beforeRotation = beforeRotation;
            this.duringRotation = duringRotation;
        }
    }

    private RingVectors() {}

    private static Optional<String> verdict(String field) {
        return field.equals("bad") ? Optional.empty() : Optional.of(field);
    }

    static List<Vector> read(String path) throws IOException {
        List<Vector> rows = new ArrayList<>();
        for (String[] fields : SigningVectors.fields(path, HEADER)) {
            rows.add(new Vector(fields[0], Check.fromHex(fields[1]), verdict(fields[2]), verdict(fields[3])));
        }
        return rows;
    }
}
