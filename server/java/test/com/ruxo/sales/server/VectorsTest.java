package com.ruxo.sales.server;

import java.util.List;

/**
 * The published vectors against the verifier: every row's canonical and signed strings, verify
 * accepting the signed string and refusing it with any one signature digit changed, and
 * verifyStrict agreeing with strict form.
 *
 * <p>Usage: VectorsTest VECTORS_FILE KEY_FILE
 */
public final class VectorsTest {
    public static void main(String[] args) throws Exception {
        final List<SigningVectors.Vector> vectors = SigningVectors.read(args[0]);
        final SignatureVerifier verifier = new SignatureVerifier(SigningVectors.key(args[1]));
        Check check = new Check();
        for (SigningVectors.Vector v : vectors) {
            check.test(v.name, () -> {
                Check.equal(v.canonical, verifier.canonical(v.params), "canonical");
                Check.equal(v.signed, verifier.sign(v.params), "signed");
                Check.isTrue(verifier.verify(v.signed), "verify of the signed string");
                Check.equal(SignatureVerifier.isStrictForm(v.params), verifier.verifyStrict(v.signed),
                        "verifyStrict of the signed string");
                for (int at = v.signed.length - 32; at < v.signed.length; ++at) {
                    byte[] changed = v.signed.clone();
                    changed[at] = (byte) (changed[at] == '0' ? '1' : '0');
                    Check.isTrue(!verifier.verify(changed), "verify with signature digit " + at + " changed");
                }
            });
        }
        check.test("the file holds vectors", () -> Check.isTrue(!vectors.isEmpty(), "no row"));
        System.exit(check.finish());
    }
}
