package com.ruxo.sales.server.check;

import java.util.Locale;

/**
 * Whether two Content-Type (or Content-Encoding) values say the same thing, as far as a body's
 * reading goes: what a container may rewrite (the case of the type, the subtype, parameter names
 * and the charset's value, and the spaces around separators) is not compared; every other
 * parameter value is, byte for byte, and so are the number and order of the parameters.
 */
final class MediaTypes {
    private MediaTypes() {}

    /** True when {@code a} and {@code b} are the same media type with the same parameters. */
    static boolean sameMediaType(String a, String b) {
        final String[] x = a.split(";", -1);
        final String[] y = b.split(";", -1);
        if (x.length != y.length || !x[0].trim().equalsIgnoreCase(y[0].trim())) return false;
        for (int i = 1; i < x.length; ++i) {
            final int ex = x[i].indexOf('=');
            final int ey = y[i].indexOf('=');
            if (ex < 0 || ey < 0) {
                if (!x[i].trim().equals(y[i].trim())) return false;
                continue;
            }
            final String name = x[i].substring(0, ex).trim();
            if (!name.equalsIgnoreCase(y[i].substring(0, ey).trim())) return false;
            final String vx = x[i].substring(ex + 1).trim();
            final String vy = y[i].substring(ey + 1).trim();
            final boolean same = name.toLowerCase(Locale.ROOT).equals("charset") ? vx.equalsIgnoreCase(vy) : vx.equals(vy);
            if (!same) return false;
        }
        return true;
    }

    /** True when {@code a} and {@code b} name the same content codings in the same order. */
    static boolean sameCodings(String a, String b) {
        final String[] x = a.split(",", -1);
        final String[] y = b.split(",", -1);
        if (x.length != y.length) return false;
        for (int i = 0; i < x.length; ++i) {
            if (!x[i].trim().equalsIgnoreCase(y[i].trim())) return false;
        }
        return true;
    }
}
