package com.ruxo.sales.server.servlet;

import com.ruxo.sales.server.check.SignatureCheck;
import java.util.ArrayList;
import java.util.Collection;
import java.util.Collections;
import java.util.List;
import java.util.logging.Level;
import java.util.logging.Logger;
import javax.servlet.FilterConfig;
import javax.servlet.FilterRegistration;
import javax.servlet.ServletContext;
import javax.servlet.ServletRegistration;

/**
 * The servlets that a named dispatch reaches past the filter. A URL pattern of a filter mapping
 * applies to the paths of requests, forwards, includes, async dispatches and error pages, but not
 * to {@code getNamedDispatcher(name).forward(...)} or {@code .include(...)}, which name a servlet
 * and keep the request's path: only a {@code <servlet-name>} mapping applies to those. So a
 * servlet that any other servlet (one outside the filter's patterns, serving unsigned requests)
 * could reach by name must be named in the filter's mapping too.
 */
final class NamedDispatches {
    private static final Logger LOG = Logger.getLogger(SignatureCheck.LOGGER_NAME);

    private NamedDispatches() {}

    /**
     * Logs a WARNING naming the servlets under the filter's URL patterns that it is not mapped to
     * by name, when a servlet outside those patterns could reach them so; nothing when the
     * container does not say (a context without registrations).
     */
    static void warnOfUnguardedServlets(FilterConfig config) {
        final List<String> unguarded;
        try {
            final ServletContext context = config.getServletContext();
            if (context == null) return;
            final FilterRegistration filter = context.getFilterRegistration(config.getFilterName());
            if (filter == null) return;
            unguarded = unguarded(filter, context.getServletRegistrations().values());
        } catch (RuntimeException e) {
            // A context that does not list its registrations (UnsupportedOperationException) cannot be checked.
            return;
        }
        if (unguarded.isEmpty()) return;
        LOG.log(Level.WARNING, "the signature filter " + config.getFilterName() + " is mapped by URL pattern to "
                + String.join(", ", unguarded) + ", which a named dispatch (getNamedDispatcher(name).forward or"
                + " include) from a servlet outside its patterns reaches without it: map the filter to them by"
                + " <servlet-name> too, for every dispatcher type");
    }

    // The servlets whose every mapping the filter's patterns cover and which it is not mapped to by
    // name, sorted, if any servlet has a mapping that they do not cover; else none.
    static List<String> unguarded(FilterRegistration filter, Collection<? extends ServletRegistration> servlets) {
        final Collection<String> patterns = filter.getUrlPatternMappings();
        final Collection<String> names = filter.getServletNameMappings();
        if (patterns.isEmpty() || names.contains("*")) return List.of();
        final List<String> under = new ArrayList<>();
        boolean anyOutside = false;
        for (ServletRegistration servlet : servlets) {
            final Collection<String> mappings = servlet.getMappings();
            boolean covered = !mappings.isEmpty();
            for (String mapping : mappings) {
                if (patterns.stream().noneMatch(p -> covers(p, mapping))) {
                    covered = false;
                    anyOutside = true;
                }
            }
            if (covered && !names.contains(servlet.getName())) under.add(servlet.getName());
        }
        Collections.sort(under);
        return anyOutside ? under : List.of();
    }

    /** True when every path that the servlet mapping {@code mapping} serves matches {@code pattern}. */
    static boolean covers(String pattern, String mapping) {
        if (pattern.equals("/*")) return true;
        if (pattern.startsWith("*.")) {
            return mapping.equals(pattern) || (mapping.startsWith("/") && !mapping.endsWith("/*")
                    && mapping.endsWith(pattern.substring(1)));
        }
        if (pattern.endsWith("/*")) {
            final String prefix = pattern.substring(0, pattern.length() - 2);
            final String path = mapping.endsWith("/*") ? mapping.substring(0, mapping.length() - 2) : mapping;
            return mapping.startsWith("/") && (path.equals(prefix) || path.startsWith(prefix + "/"));
        }
        return pattern.equals(mapping) && mapping.startsWith("/") && !mapping.endsWith("/*");
    }
}
