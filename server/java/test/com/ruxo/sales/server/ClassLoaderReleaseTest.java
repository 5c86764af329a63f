package com.ruxo.sales.server;

import java.lang.ref.WeakReference;
import java.lang.reflect.Method;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.charset.StandardCharsets;
import java.security.MessageDigest;
import java.security.MessageDigestSpi;
import java.security.NoSuchAlgorithmException;
import java.security.Provider;
import java.security.Security;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.atomic.AtomicReference;

/**
 * A web application that is undeployed leaves its classes behind on no request thread: the
 * verifier is loaded by a class loader of its own, as a container loads an application, used on
 * a thread that outlives it, and dropped; then its class loader must be collected while that
 * thread is still alive.
 */
public final class ClassLoaderReleaseTest {
    private static final byte[] KEY = "class-loader-test-key-28-byt".getBytes(StandardCharsets.US_ASCII);
    private static final String PROVIDER = "ClassLoaderReleaseTestMd5";

    public static void main(String[] args) throws Exception {
        final Check check = new Check();
        final URL verifierJar = SignatureVerifier.class.getProtectionDomain().getCodeSource().getLocation();
        final URL testsJar = ClassLoaderReleaseTest.class.getProtectionDomain().getCodeSource().getLocation();

        check.test("a thread that signed and verified keeps no class of the application", () -> {
            final Alive thread = new Alive();
            final WeakReference<ClassLoader> loader = useAndDrop(new URL[] {verifierJar}, thread, false);
            try {
                Check.isTrue(collected(loader), "the application's class loader is collected");
            } finally {
                thread.finish();
            }
        });

        check.test("nor one of an MD5 provider that the application installed", () -> {
            final Alive thread = new Alive();
            final WeakReference<ClassLoader> loader =
                    useAndDrop(new URL[] {verifierJar, testsJar}, thread, true);
            try {
                Check.isTrue(collected(loader), "the application's class loader is collected");
            } finally {
                thread.finish();
            }
        });

        System.exit(check.finish());
    }

    /** A thread that runs one task and then stays alive, as a pooled request thread does. */
    private static final class Alive {
        private final CountDownLatch done = new CountDownLatch(1);
        private Thread thread;

        // The thread lets go of the task once it has run it: only what the verifier left on the
        // thread may hold the application then.
        void run(Runnable task) throws InterruptedException {
            final AtomicReference<Runnable> given = new AtomicReference<>(task);
            final AtomicReference<Throwable> failure = new AtomicReference<>();
            final CountDownLatch ran = new CountDownLatch(1);
            thread = new Thread(() -> {
                try {
                    given.getAndSet(null).run();
                } catch (Throwable t) {
                    failure.set(t);
                }
                ran.countDown();
                try {
                    done.await();
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                }
            }, "request thread");
            thread.start();
            ran.await();
            if (failure.get() != null) throw new AssertionError("the task failed", failure.get());
        }

        void finish() throws InterruptedException {
            done.countDown();
            if (thread != null) thread.join();
        }
    }

    // Loads the verifier from `urls` in a class loader of its own (with an MD5 provider of that
    // loader's installed first, when `ownProvider`), signs and verifies on `thread`, then drops all
    // of it, the provider included, and returns a weak reference to the loader.
    private static WeakReference<ClassLoader> useAndDrop(URL[] urls, Alive thread, boolean ownProvider)
            throws Exception {
        final URLClassLoader application = new URLClassLoader(urls, ClassLoader.getPlatformClassLoader());
        try {
            if (ownProvider) {
                final Class<?> type = Class.forName(ForwardingMd5Provider.class.getName(), true, application);
                Check.isTrue(type.getClassLoader() == application, "the provider is the application's");
                Security.insertProviderAt((Provider) type.getConstructor().newInstance(), 1);
            }
            final Class<?> type = Class.forName(SignatureVerifier.class.getName(), true, application);
            Check.isTrue(type.getClassLoader() == application, "the verifier is the application's");
            final Object verifier = type.getConstructor(byte[].class).newInstance((Object) KEY.clone());
            thread.run(() -> {
                try {
                    signAndVerify(verifier);
                } catch (ReflectiveOperationException e) {
                    throw new IllegalStateException(e);
                }
            });
        } finally {
            Security.removeProvider(PROVIDER);
            application.close();
        }
        return new WeakReference<>(application);
    }

    // Signs a request and verifies it strictly and by the library's rule, through reflection since
    // the verifier is of another class loader.
    private static void signAndVerify(Object verifier) throws ReflectiveOperationException {
        final Class<?> type = verifier.getClass();
        final byte[] signed = (byte[]) type.getMethod("sign", byte[].class)
                .invoke(verifier, (Object) "amount=1&to=alice".getBytes(StandardCharsets.US_ASCII));
        final Method strict = type.getMethod("verify", byte[].class);
        final Class<?> rule = Class.forName(LibraryRule.class.getName(), true, type.getClassLoader());
        final Method exact = rule.getMethod("verify", type, byte[].class);
        for (int i = 0; i < 3; ++i) {
            final Object verification = strict.invoke(verifier, (Object) signed);
            Check.isTrue((Boolean) verification.getClass().getMethod("verified").invoke(verification),
                    "verified strictly");
            Check.isTrue((Boolean) exact.invoke(null, verifier, signed), "verified by the library's rule");
        }
    }

    // Whether the referent goes within a few seconds of asking for collections.
    private static boolean collected(WeakReference<?> reference) throws InterruptedException {
        for (int i = 0; i < 100 && reference.get() != null; ++i) {
            System.gc();
            Thread.sleep(20);
        }
        return reference.get() == null;
    }

    /** An MD5 provider of its own, as an application might install one: it forwards to the JDK's. */
    public static final class ForwardingMd5Provider extends Provider {
        private static final long serialVersionUID = 1L;

        public ForwardingMd5Provider() {
            super(PROVIDER, "1", "MD5 that forwards to the JDK's");
            put("MessageDigest.MD5", ForwardingMd5.class.getName());
        }
    }

    /** The provider's MD5. */
    public static final class ForwardingMd5 extends MessageDigestSpi {
        private final MessageDigest md5;

        public ForwardingMd5() throws NoSuchAlgorithmException {
            md5 = MessageDigest.getInstance("MD5", Security.getProvider("SUN"));
        }

        @Override
        protected void engineUpdate(byte input) {
            md5.update(input);
        }

        @Override
        protected void engineUpdate(byte[] input, int offset, int len) {
            md5.update(input, offset, len);
        }

        @Override
        protected byte[] engineDigest() {
            return md5.digest();
        }

        @Override
        protected void engineReset() {
            md5.reset();
        }
    }
}
