package com.ruxo.sales.server;

import com.ruxo.sales.server.check.Refusal;
import com.ruxo.sales.server.check.SignatureCheck;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.HashMap;
import java.util.Map;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * docs/protocol.md against the check: its table of refusals holds a row for every {@link Refusal}
 * constant, with the constant's status, and the {@code Ruxo-Refusal} value of the two refusals
 * that say why ({@link SignatureCheck#TIME_REFUSAL}, {@link SignatureCheck#KEY_REFUSAL}) and of
 * no other.
 *
 * <pre>
 * java ... com.ruxo.sales.server.ProtocolDocTest docs/protocol.md
 * </pre>
 */
public final class ProtocolDocTest {
    // "| `NAME` | 401 | key | cause |"
    private static final Pattern ROW =
            Pattern.compile("^\\| `([A-Z_]+)` \\| (\\d{3}) \\| ([^|]*)\\|", Pattern.MULTILINE);

    private ProtocolDocTest() {}

    public static void main(String[] args) throws Exception {
        final String doc = Files.readString(Paths.get(args[0]), StandardCharsets.UTF_8);
        final Map<String, String[]> rows = new HashMap<>();
        for (Matcher m = ROW.matcher(doc); m.find(); ) {
            rows.put(m.group(1), new String[] {m.group(2), m.group(3).trim()});
        }
        final Check check = new Check();
        for (Refusal refusal : Refusal.values()) {
            check.test(refusal.name(), () -> {
                final String[] row = rows.get(refusal.name());
                Check.isTrue(row != null, "docs/protocol.md has no row for " + refusal.name());
                Check.equal(Integer.toString(refusal.status()), row[0], refusal.name() + "'s status");
                final String header = refusal == Refusal.TIME ? SignatureCheck.TIME_REFUSAL
                        : refusal == Refusal.RETIRED_KEY ? SignatureCheck.KEY_REFUSAL : "";
                Check.equal(header.isEmpty() ? "" : "`" + header + "`", row[1], refusal.name() + "'s Ruxo-Refusal");
            });
        }
        System.exit(check.finish());
    }
}
