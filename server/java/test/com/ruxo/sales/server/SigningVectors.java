package com.ruxo.sales.server;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;

/** The published vectors file: a header line, then name, params, canonical and signed as hex. */
final class SigningVectors {
    static final String HEADER = "name\tparams_hex\tcanonical_hex\tsigned_hex";

    /** One row of the file. */
    static final class Vector {
        final String name;
        final byte[] params;
        final byte[] canonical;
        final byte[] signed;

        Vector(String name, byte[] params, byte[] canonical, byte[] signed) {
            this.name = name;
            this.params = params;
            this.canonical = canonical;
            this.signed = signed;
        }
    }

    private SigningVectors() {}

    static List<Vector> read(String path) throws IOException {
        List<Vector> rows = new ArrayList<>();
        for (String[] fields : fields(path, HEADER)) {
            rows.add(new Vector(fields[0], Check.fromHex(fields[1]), Check.fromHex(fields[2]),
                    Check.fromHex(fields[3])));
        }
        return rows;
    }

    /** The tab-separated fields of each line after the header, as many on each line as in it. */
    static List<String[]> fields(String path, String header) throws IOException {
        List<String> lines = Files.readAllLines(Paths.get(path), StandardCharsets.US_ASCII);
        if (lines.isEmpty() || !lines.get(0).equals(header)) {
            throw new IOException(path + ": the first line is not the header " + header);
        }
        final int count = header.split("\t", -1).length;
        List<String[]> rows = new ArrayList<>();
        for (int i = 1; i < lines.size(); ++i) {
            String[] fields = lines.get(i).split("\t", -1);
            if (fields.length != count) {
                throw new IOException(path + ": line " + (i + 1) + " has not " + count + " fields");
            }
            rows.add(fields);
        }
        return rows;
    }

    static byte[] key(String path) throws IOException {
        return Files.readAllBytes(Paths.get(path));
    }
}
