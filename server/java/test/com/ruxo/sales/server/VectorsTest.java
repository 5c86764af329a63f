package com.ruxo.sales.server;

import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.List;
import java.util.Optional;

/**
 * The published vectors against the verifier: every row's canonical and signed strings, the
 * library's rule accepting the signed string and refusing it with any one signature digit
 * changed, and strict verification agreeing with strict form; the strict vectors' verdicts of
 * both rules, with the verified pairs giving the published pairs; and the key ring vectors'
 * verdicts of a ring before a rotation (the first test key) and during it (the second, then the
 * first).
 *
 * <p>Usage: VectorsTest VECTORS_FILE KEY_FILE STRICT_VECTORS_FILE RING_VECTORS_FILE SECOND_KEY_FILE
 */
public final class VectorsTest {
    public static void main(String[] args) throws Exception {
        final List<SigningVectors.Vector> vectors = SigningVectors.read(args[0]);
        final SignatureVerifier verifier = new SignatureVerifier(SigningVectors.key(args[1]));
        Check check = new Check();
        for (SigningVectors.Vector v : vectors) {
            check.test(v.name, () -> {
                Check.equal(v.canonical, LibraryRule.canonical(v.params), "canonical");
                Check.equal(v.signed, verifier.sign(v.params), "signed");
                Check.isTrue(LibraryRule.verify(verifier, v.signed), "verify of the signed string");
                Check.equal(ParameterForms.isStrictForm(v.params), verifier.verify(v.signed).verified(),
                        "verifyStrict of the signed string");
                for (int at = v.signed.length - 32; at < v.signed.length; ++at) {
                    byte[] changed = v.signed.clone();
                    changed[at] = (byte) (changed[at] == '0' ? '1' : '0');
                    Check.isTrue(!LibraryRule.verify(verifier, changed), "verify with signature digit " + at + " changed");
                }
            });
        }
        check.test("the file holds vectors", () -> Check.isTrue(!vectors.isEmpty(), "no row"));
        final List<StrictVectors.Vector> strictVectors = StrictVectors.read(args[2]);
        for (StrictVectors.Vector v : strictVectors) {
            check.test("strict: " + v.name, () -> {
                Check.equal(v.verify, LibraryRule.verify(verifier, v.sent), "verify");
                Check.equal(v.strict, verifier.verify(v.sent).verified(), "verifyStrict");
                Check.equal(v.parameters, verifier.verify(v.sent).pairs().map(ParametersJson::of).orElse(new byte[0]),
                        "the verified pairs");
            });
        }
        check.test("the strict file holds vectors", () -> Check.isTrue(strictVectors.size() > 20, "rows"));
        // Each key labelled with its file's name, as the ring vectors name them.
        final Path first = Paths.get(args[1]), second = Paths.get(args[4]);
        final String firstName = first.getFileName().toString(), secondName = second.getFileName().toString();
        final SignatureVerifier before = new SignatureVerifier(KeyRing.builder().addKeyFile(firstName, first).build());
        final SignatureVerifier during = new SignatureVerifier(
                KeyRing.builder().addKeyFile(secondName, second).addKeyFile(firstName, first).build());
        final List<RingVectors.Vector> ringVectors = RingVectors.read(args[3]);
        for (RingVectors.Vector v : ringVectors) {
            check.test("ring: " + v.name, () -> {
                for (Object[] ring : new Object[][] {{before, v.beforeRotation}, {during, v.duringRotation}}) {
                    SignatureVerifier ringVerifier = (SignatureVerifier) ring[0];
                    Check.equal(ring[1], ringVerifier.verify(v.sent).keyLabel(), ringVerifier + ": verification");
                    Check.equal(ring[1], LibraryRule.verifyingKey(ringVerifier, v.sent), ringVerifier + ": verifyingKey");
                }
            });
        }
        check.test("the ring file holds each kind of row", () -> {
            Check.isTrue(ringVectors.stream().anyMatch(v -> v.beforeRotation.isEmpty()
                    && v.duringRotation.equals(Optional.of(secondName))), "a row of the second key");
            Check.isTrue(ringVectors.stream().anyMatch(v -> v.duringRotation.equals(Optional.of(firstName))),
                    "a row of the first key");
        });
        System.exit(check.finish());
    }
}
