package com.ruxo.sales.server;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;

/**
 * The published strict vectors file: a header line, then name, the string sent (hex), the verdict
 * of the library's rule and of strict verification ("ok" or "bad"), and the verified pairs as
 * JSON (empty unless strict says ok).
 */
final class StrictVectors {
    static final String HEADER = "name\tsent_hex\tverify\tstrict\tparameters";

    /** One row of the file. */
    static final class Vector {
        final String name;
        final byte[] sent;
        final boolean verify;
        final boolean strict;
        final byte[] parameters;

        Vector(String name, byte[] sent, boolean verify, boolean strict, byte[] parameters) {
            this.name = name;
            this.sent = sent;
            this.verify = verify;
            this.strict = strict;
            this.parameters = parameters;
        }
    }

    private StrictVectors() {}

    private static boolean verdict(String field, String path) throws IOException {
        if (field.equals("ok")) return true;
        if (field.equals("bad")) return false;
        throw new IOException(path + ": a verdict is neither ok nor bad: " + field);
    }

    static List<Vector> read(String path) throws IOException {
        List<Vector> rows = new ArrayList<>();
        for (String[] fields : SigningVectors.fields(path, HEADER)) {
            rows.add(new Vector(fields[0], Check.fromHex(fields[1]), verdict(fields[2], path),
                    verdict(fields[3], path), fields[4].getBytes(StandardCharsets.US_ASCII)));
        }
        return rows;
    }
}
