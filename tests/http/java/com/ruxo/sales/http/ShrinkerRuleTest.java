package com.ruxo.sales.http;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.ruxo.sales.httptest.TestKeys;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Collections;
import java.util.HashSet;
import java.util.List;
import java.util.Set;
import java.util.concurrent.TimeUnit;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;
import java.util.zip.ZipOutputStream;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * The shrinker rule that ruxo-okhttp.jar carries in META-INF/proguard/, taken out of the jar and
 * given to Debian's ProGuard ({@code -include}) with a small consumer app, shrinking and
 * obfuscation on: with it the shrunk app runs on a JVM and signs; without it the native method is
 * renamed and the call fails with UnsatisfiedLinkError, the fault the rule guards against.
 *
 * <p>ProGuard 6.2 reads class files up to Java 13 only, so the Java 8 API it needs as library
 * classes comes from this JDK's lib/ct.sym: the signatures of release 8, their class-file version
 * set to Java 8's.
 */
class ShrinkerRuleTest {
    static final String RULE_ENTRY = "META-INF/proguard/ruxo-okhttp.pro";
    static final String CORE_API_CLASS = "com/ruxo/sales/util/CoreApi.class";

    @TempDir static Path work;
    static Path java8Api;

    private static Path property(String name) {
        final String value = System.getProperty(name);
        assertNotNull(value, "set -D" + name);
        return Paths.get(value);
    }

    private static Path okhttpJar() {
        return property("ruxo.shrink.okhttpJar");
    }

    private static List<String> okhttpLibraries() {
        return List.of(System.getProperty("ruxo.shrink.okhttpLibraries").split(":"));
    }

    @BeforeAll
    static void extractTheJava8Api() throws IOException {
        java8Api = work.resolve("java8-api.jar");
        final Path ctSym = Paths.get(System.getProperty("java.home"), "lib", "ct.sym");
        final Set<String> written = new HashSet<>();
        try (ZipFile ct = new ZipFile(ctSym.toFile());
                ZipOutputStream out = new ZipOutputStream(Files.newOutputStream(java8Api))) {
            for (ZipEntry entry : Collections.list(ct.entries())) {
                // "<releases>/<module>/<package path>/<Class>.sig", the releases as one letter or
                // digit each (8, 9, A for 10, ...): release 8's entries have an 8 in the first part.
                final String[] parts = entry.getName().split("/", 3);
                if (parts.length < 3 || parts[0].indexOf('8') < 0 || !parts[2].endsWith(".sig")) continue;
                final String name = parts[2].substring(0, parts[2].length() - 4) + ".class";
                if (!written.add(name)) continue;
                final byte[] bytes;
                try (InputStream in = ct.getInputStream(entry)) {
                    bytes = in.readAllBytes();
                }
                bytes[6] = 0;
                bytes[7] = 52; // major version 52: Java 8
                out.putNextEntry(new ZipEntry(name));
                out.write(bytes);
                out.closeEntry();
            }
        }
        assertTrue(written.contains("java/lang/Object.class") && written.contains("java/util/HashSet.class"),
                "release 8's API in " + ctSym);
    }

    /** The rule as the jar ships it. */
    private static String shippedRule() throws IOException {
        try (ZipFile jar = new ZipFile(okhttpJar().toFile())) {
            final ZipEntry entry = jar.getEntry(RULE_ENTRY);
            assertNotNull(entry, RULE_ENTRY + " in " + okhttpJar());
            try (InputStream in = jar.getInputStream(entry)) {
                return new String(in.readAllBytes(), StandardCharsets.UTF_8);
            }
        }
    }

    /** What running a program gave. */
    static final class Run {
        final int status;
        final String out;
        final String err;

        Run(int status, String out, String err) {
            this.status = status;
            this.out = out;
            this.err = err;
        }

        @Override
        public String toString() {
            return "status " + status + "\n" + out + "\n" + err;
        }
    }

    private static Run run(List<String> command) throws Exception {
        final Path out = Files.createTempFile(work, "out", ".txt");
        final Path err = Files.createTempFile(work, "err", ".txt");
        final Process process = new ProcessBuilder(command)
                .redirectOutput(out.toFile()).redirectError(err.toFile()).start();
        if (!process.waitFor(120, TimeUnit.SECONDS)) {
            process.destroyForcibly();
            throw new AssertionError("did not finish: " + command);
        }
        return new Run(process.exitValue(), Files.readString(out), Files.readString(err));
    }

    private static String java() {
        return Paths.get(System.getProperty("java.home"), "bin", "java").toString();
    }

    /**
     * The consumer app shrunk and obfuscated by ProGuard, with {@code rule} included (none when
     * null), then run with the build's libruxo_core.so.
     */
    private static Run shrinkAndRun(String name, String rule) throws Exception {
        final Path out = work.resolve(name + ".jar");
        final List<String> config = new ArrayList<>();
        config.add("-injars '" + property("ruxo.shrink.consumerJar") + "'");
        config.add("-injars '" + okhttpJar() + "'(!META-INF/**)");
        config.add("-outjars '" + out + "'");
        config.add("-libraryjars '" + java8Api + "'");
        for (String library : okhttpLibraries()) config.add("-libraryjars '" + library + "'");
        config.add("-keep public class com.example.shop.ShopApp { public static void main(java.lang.String[]); }");
        if (rule != null) {
            final Path ruleFile = work.resolve(name + "-rule.pro");
            Files.writeString(ruleFile, rule);
            config.add("-include '" + ruleFile + "'");
        }
        final Path configFile = work.resolve(name + ".pro");
        Files.write(configFile, config);
        final Run proguard = run(List.of(java(), "-jar", property("ruxo.proguard.jar").toString(), "@" + configFile));
        assertEquals(0, proguard.status, proguard::toString);
        try (ZipFile shrunk = new ZipFile(out.toFile())) {
            assertTrue(shrunk.getEntry("com/example/shop/ShopApp.class") != null, "the kept entry point");
            assertTrue(shrunk.getEntry("com/ruxo/sales/http/SigningInterceptor.class") == null,
                    "obfuscation renamed the interceptor");
            assertEquals(rule != null, shrunk.getEntry(CORE_API_CLASS) != null, "CoreApi kept by its name");
        }
        final List<String> classpath = new ArrayList<>(List.of(out.toString()));
        classpath.addAll(okhttpLibraries());
        return run(List.of(java(), "-Djava.library.path=" + System.getProperty("java.library.path"),
                "-cp", String.join(":", classpath), "com.example.shop.ShopApp"));
    }

    @Test
    void withTheShippedRuleTheShrunkAppSigns() throws Exception {
        final Run app = shrinkAndRun("with-rule", shippedRule());
        assertEquals(0, app.status, app::toString);
        final String signed = app.out.trim();
        assertTrue(signed.startsWith("item=green%20tea&ruxo_method=GET&ruxo_path=/api/orders&"), signed);
        assertTrue(TestKeys.verifier().verify(signed).verified(), () -> "the verifier refuses " + signed);
    }

    @Test
    void withoutItTheNativeMethodIsRenamedAndTheCallFails() throws Exception {
        final Run app = shrinkAndRun("without-rule", null);
        assertNotEquals(0, app.status, app::toString);
        assertFalse(app.out.contains("SIGN="), app::toString);
        assertTrue(app.err.contains("Caused by: java.lang.UnsatisfiedLinkError"), app::toString);
        assertFalse(app.err.contains("com.ruxo.sales.util.CoreApi"), "the class was renamed: " + app.err);
    }

    @Test
    void theAndroidGuideGivesTheShippedRule() throws Exception {
        final String guide = Files.readString(property("ruxo.docsDir").resolve("android.md"));
        final Matcher block = Pattern.compile("<!-- the rule in ruxo-okhttp.jar -->\\n```\\n(.*?)```", Pattern.DOTALL)
                .matcher(guide);
        assertTrue(block.find(), "the guide's block marked <!-- the rule in ruxo-okhttp.jar -->");
        assertEquals(shippedRule(), block.group(1));
    }
}
