package com.ruxo.sales.httptest.servlet;

import com.ruxo.sales.httptest.Setup;
import com.ruxo.sales.server.check.SignatureCheck;
import com.ruxo.sales.server.servlet.SignatureFilter;
import java.io.IOException;
import java.util.ArrayList;
import java.util.EnumSet;
import java.util.List;
import java.util.Map;
import java.util.concurrent.atomic.AtomicInteger;
import javax.servlet.DispatcherType;
import javax.servlet.Filter;
import javax.servlet.FilterChain;
import javax.servlet.ServletConfig;
import javax.servlet.ServletException;
import javax.servlet.ServletRequest;
import javax.servlet.ServletResponse;
import javax.servlet.http.HttpServlet;

/**
 * A {@link Setup} in this servlet API's terms, for any container to deploy: the signature filter
 * (an instance, or the class the container makes it from), its mapping, and the servlets with
 * their mappings and error pages. Written once against javax; its jakarta twin is generated at
 * build time, with {@link SignatureFilter} being the jakarta adapter's.
 */
final class WebApp {
    /** The filter's name in the web application. */
    static final String FILTER_NAME = "signature";

    /** One servlet and the URL patterns it is mapped to. */
    static final class Mapping {
        final String name;
        final HttpServlet servlet;
        final List<String> patterns;

        Mapping(String name, HttpServlet servlet, String... patterns) {
            this.name = name;
            this.servlet = servlet;
            this.patterns = List.of(patterns);
        }
    }

    /** An application servlet that counts the times it runs. */
    private static final class Counting extends HttpServlet {
        private static final long serialVersionUID = 1L;
        private final transient HttpServlet application;
        private final transient AtomicInteger hits;

        Counting(HttpServlet application, AtomicInteger hits) {
            this.application = application;
            this.hits = hits;
        }

        @Override
        public void init(ServletConfig config) throws ServletException {
            super.init(config);
            application.init(config);
        }

        @Override
        public void service(ServletRequest request, ServletResponse response)
                throws ServletException, IOException {
            hits.incrementAndGet();
            application.service(request, response);
        }
    }

    /** A filter that reads the parameters and passes the request on, as framework filters do. */
    static final class ParameterReading implements Filter {
        @Override
        public void doFilter(ServletRequest request, ServletResponse response, FilterChain chain)
                throws IOException, ServletException {
            request.getParameterMap();
            chain.doFilter(request, response);
        }
    }

    /** The name of the filter ahead of the signature filter, when there is one. */
    static final String LEADING_FILTER_NAME = "reads-parameters";
    /** Null unless the setup has a filter read the parameters first. */
    final Filter leadingFilter;

    /** Whether there is a filter at all. */
    final boolean hasFilter;
    /** The filter instance; null when there is none or the container makes it from its class. */
    final Filter filter;
    /** The class the container makes the filter from, for {@link Setup.FilterKind#CLASS}. */
    final String filterClass = SignatureFilter.class.getName();
    final Map<String, String> initParameters;
    final String filterPattern;
    final EnumSet<DispatcherType> dispatcherTypes;
    final List<Mapping> servlets = new ArrayList<>();
    /** Error status to the location of its error page. */
    final Map<Integer, String> errorPages;
    final AtomicInteger hits = new AtomicInteger();

    WebApp(Setup setup) {
        final boolean ofVerifier = setup.filterKind == Setup.FilterKind.VERIFIER
                || setup.filterKind == Setup.FilterKind.VERIFIER_AND_STORE;
        switch (setup.filterKind) {
            case NONE: filter = null; break;
            case VERIFIER: case VERIFIER_AND_STORE: filter = new SignatureFilter(setup.verifierCheck()); break;
            case CLASS: filter = null; break;
            case CHECK: filter = new SignatureFilter(setup.check); break;
            default: throw new IllegalArgumentException("unknown filter kind " + setup.filterKind);
        }
        hasFilter = setup.filterKind != Setup.FilterKind.NONE;
        leadingFilter = setup.parametersReadFirst ? new ParameterReading() : null;
        initParameters = ofVerifier ? Map.of() : setup.initParameters;
        dispatcherTypes = EnumSet.noneOf(DispatcherType.class);
        for (Setup.Dispatch d : setup.dispatches) dispatcherTypes.add(DispatcherType.valueOf(d.name()));
        if (setup.servlet != null) {
            filterPattern = "/*";
            servlets.add(new Mapping("application", new Counting((HttpServlet) setup.servlet, hits), "/*"));
            errorPages = Map.of();
        } else if (setup.application == Setup.Application.ECHO) {
            filterPattern = "/*";
            servlets.add(new Mapping("echo", new Counting(new EchoServlet(), hits), "/*"));
            errorPages = Map.of();
        } else {
            filterPattern = "/api/*";
            servlets.add(new Mapping("protected", new Counting(new EchoServlet(), hits), "/api/*"));
            servlets.add(new Mapping("protected-dispatch", new Counting(new DispatchServlet(), hits),
                    "/api/dispatch/*"));
            servlets.add(new Mapping("public-dispatch", new DispatchServlet(), "/public/*"));
            errorPages = Map.of(404, "/api/error", 500, "/api/error");
        }
    }

    /** The filter's default body limit, as this adapter has it. */
    static int defaultMaxBodyBytes() {
        return SignatureCheck.DEFAULT_MAX_BODY_BYTES;
    }
}
