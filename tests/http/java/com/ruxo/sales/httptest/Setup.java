package com.ruxo.sales.httptest;

import com.ruxo.sales.server.SignatureVerifier;
import com.ruxo.sales.server.check.SignatureCheck;
import com.ruxo.sales.server.nonce.NonceStore;
import java.util.ArrayList;
import java.util.Collections;
import java.util.EnumSet;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Objects;
import java.util.Set;

/**
 * What a {@link TestServer} runs, said without a servlet type, so that one compiled test runs on
 * every container: how the signature filter is made and configured, the application behind it and
 * the dispatches the filter is mapped for. Immutable: each {@code with} method gives a new setup.
 *
 * <pre>{@code
 * Setup.filter(verifier, store).initParameters(Map.of("windowSeconds", "60"))
 * Setup.filterFromClass(Map.of("keyFile", path))            // as web.xml declares it
 * Setup.filter(verifier).application(Setup.Application.DISPATCH)
 * }</pre>
 */
public final class Setup {
    /** How the filter is made. */
    public enum FilterKind {
        /** No filter at all. */
        NONE,
        /** {@code new SignatureFilter(check)} of the verifier: its own in-memory nonce store. */
        VERIFIER,
        /** {@code new SignatureFilter(check)} of the verifier and the store. */
        VERIFIER_AND_STORE,
        /** The container makes it from its class name with the no-arg constructor, as for web.xml. */
        CLASS,
        /** {@code new SignatureFilter(check)}: configured in full, no init-parameter. */
        CHECK
    }

    /** The application behind the filter. */
    public enum Application {
        /**
         * The echo application on every path, under the filter mapped to {@code /*}: it answers
         * with what it saw ({@link Seen}), and every request that reaches it is a hit.
         */
        ECHO,
        /**
         * Servlets that dispatch, with the filter mapped to {@code /api/*} only:
         *
         * <ul>
         *   <li>{@code /api/*}: the echo application, the protected target (e.g. {@code
         *       /api/admin}), also the error page of 404 and 500 ({@code /api/error});
         *   <li>{@code /api/dispatch/ACTION} and {@code /public/ACTION}: a servlet that first
         *       reads the whole body and then, by ACTION, {@code forward}s to {@code /api/admin},
         *       {@code include}s it, {@code async}: calls {@code startAsync()} (no arguments) and
         *       dispatches to {@code /api/admin}, or {@code async-back}: calls {@code
         *       startAsync()} and dispatches back to its own URI, where it then echoes; any other
         *       ACTION is answered with {@code sendError(404)}.
         * </ul>
         *
         * Hits count the servlets under {@code /api/*} that ran (the dispatching servlet under
         * {@code /api/dispatch/} included), not those under {@code /public/}.
         */
        DISPATCH
    }

    /** The dispatcher types a filter mapping names (the servlet API's {@code DispatcherType}). */
    public enum Dispatch {
        REQUEST, FORWARD, INCLUDE, ASYNC, ERROR
    }

    /** A JNDI resource of the web application (Tomcat's {@code <Resource>} in context.xml). */
    public static final class Resource {
        public final String name;
        public final String type;
        public final Map<String, String> properties;

        Resource(String name, String type, Map<String, String> properties) {
            this.name = name;
            this.type = type;
            this.properties = Collections.unmodifiableMap(new LinkedHashMap<>(properties));
        }
    }

    public final FilterKind filterKind;
    /** Null unless the kind is VERIFIER or VERIFIER_AND_STORE. */
    public final SignatureVerifier verifier;
    /** Null unless the kind is VERIFIER_AND_STORE. */
    public final NonceStore store;
    /** Null unless the kind is CHECK. */
    public final SignatureCheck check;
    public final Map<String, String> initParameters;
    public final Application application;
    /**
     * An application servlet of the container's own servlet API, in place of {@link #application}
     * (for code compiled against that API: the benchmarks on Jetty); null for none.
     */
    public final Object servlet;
    public final Set<Dispatch> dispatches;
    public final List<Resource> resources;
    /**
     * True when a filter ahead of the signature filter reads the request's parameters first, as
     * framework filters do (which consumes a form's body).
     */
    public final boolean parametersReadFirst;

    private Setup(FilterKind filterKind, SignatureVerifier verifier, NonceStore store, SignatureCheck check,
            Map<String, String> initParameters, Application application, Object servlet,
            Set<Dispatch> dispatches, List<Resource> resources, boolean parametersReadFirst) {
        this.filterKind = filterKind;
        this.verifier = verifier;
        this.store = store;
        this.check = check;
        this.initParameters = Collections.unmodifiableMap(new LinkedHashMap<>(initParameters));
        this.application = application;
        this.servlet = servlet;
        this.dispatches = Collections.unmodifiableSet(dispatches.isEmpty()
                ? EnumSet.noneOf(Dispatch.class) : EnumSet.copyOf(dispatches));
        this.resources = Collections.unmodifiableList(new ArrayList<>(resources));
        this.parametersReadFirst = parametersReadFirst;
    }

    private static Setup of(FilterKind kind, SignatureVerifier verifier, NonceStore store) {
        return of(kind, verifier, store, null);
    }

    private static Setup of(FilterKind kind, SignatureVerifier verifier, NonceStore store, SignatureCheck check) {
        return new Setup(kind, verifier, store, check, Map.of(), Application.ECHO, null,
                EnumSet.allOf(Dispatch.class), List.of(), false);
    }

    /** The application alone, without a filter. */
    public static Setup withoutFilter() {
        return of(FilterKind.NONE, null, null);
    }

    /** A filter of the check of {@code verifier}, mapped for every dispatcher type. */
    public static Setup filter(SignatureVerifier verifier) {
        return of(FilterKind.VERIFIER, Objects.requireNonNull(verifier), null);
    }

    /** A filter of the check of {@code verifier} and {@code store}, mapped for every dispatcher type. */
    public static Setup filter(SignatureVerifier verifier, NonceStore store) {
        return of(FilterKind.VERIFIER_AND_STORE, Objects.requireNonNull(verifier),
                Objects.requireNonNull(store));
    }

    /** {@code new SignatureFilter(check)}, mapped for every dispatcher type. */
    public static Setup filter(SignatureCheck check) {
        return of(FilterKind.CHECK, null, null, Objects.requireNonNull(check));
    }

    /**
     * The filter made by the container from its class, as web.xml declares it, with these
     * init-parameters; mapped for every dispatcher type.
     */
    public static Setup filterFromClass(Map<String, String> initParameters) {
        return of(FilterKind.CLASS, null, null).initParameters(initParameters);
    }

    /**
     * This setup with the filter's init-parameters {@code parameters} (in place of any before). For
     * a filter made with a verifier, the numeric ones are settings of its check's builder ({@link
     * #verifierCheck}), since a filter constructed with its check takes no init-parameter.
     */
    public Setup initParameters(Map<String, String> parameters) {
        return new Setup(filterKind, verifier, store, check, parameters, application, servlet, dispatches,
                resources, parametersReadFirst);
    }

    /**
     * The check that a filter made with a verifier runs: the verifier, the store if there is one,
     * and the settings named by the init-parameters windowSeconds, clockSkewSeconds, maxBodyBytes
     * and nonceCapacity.
     *
     * @throws IllegalStateException unless the kind is VERIFIER or VERIFIER_AND_STORE
     * @throws IllegalArgumentException for another init-parameter
     */
    public SignatureCheck verifierCheck() {
        if (verifier == null) throw new IllegalStateException("the filter is not made with a verifier");
        final SignatureCheck.Builder check = SignatureCheck.builder(verifier);
        if (store != null) check.nonceStore(store);
        initParameters.forEach((name, value) -> {
            final int n = Integer.parseInt(value);
            switch (name) {
                case "windowSeconds": check.windowSeconds(n); break;
                case "clockSkewSeconds": check.clockSkewSeconds(n); break;
                case "maxBodyBytes": check.maxBodyBytes(n); break;
                case "nonceCapacity": check.nonceCapacity(n); break;
                default: throw new IllegalArgumentException("a filter made with a verifier takes no " + name);
            }
        });
        return check.build();
    }

    /** This setup with {@code app} behind the filter. */
    public Setup application(Application app) {
        return new Setup(filterKind, verifier, store, check, initParameters, Objects.requireNonNull(app),
                null, dispatches, resources, parametersReadFirst);
    }

    /**
     * This setup with {@code applicationServlet}, a servlet of the container's own API, on every
     * path behind the filter (mapped to {@code /*}), each request that reaches it a hit.
     */
    public Setup servlet(Object applicationServlet) {
        return new Setup(filterKind, verifier, store, check, initParameters, Application.ECHO,
                Objects.requireNonNull(applicationServlet), dispatches, resources, parametersReadFirst);
    }

    /** This setup with the filter mapped for exactly {@code types}. */
    public Setup dispatchedFor(Set<Dispatch> types) {
        return new Setup(filterKind, verifier, store, check, initParameters, application, servlet, types,
                resources, parametersReadFirst);
    }

    /**
     * This setup with a JNDI resource {@code name} (e.g. {@code jdbc/nonces}, found at {@code
     * java:comp/env/jdbc/nonces}) of {@code type}, made by the container from {@code properties};
     * the container's naming is then enabled. Tomcat only.
     */
    public Setup resource(String name, String type, Map<String, String> properties) {
        final List<Resource> more = new ArrayList<>(resources);
        more.add(new Resource(name, type, properties));
        return new Setup(filterKind, verifier, store, check, initParameters, application, servlet,
                dispatches, more, parametersReadFirst);
    }

    /** This setup with a filter ahead of the signature filter that reads the parameters first. */
    public Setup parametersReadFirst() {
        return new Setup(filterKind, verifier, store, check, initParameters, application, servlet, dispatches,
                resources, true);
    }
}
