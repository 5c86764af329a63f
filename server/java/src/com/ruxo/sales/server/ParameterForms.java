package com.ruxo.sales.server;

import java.util.Objects;

/**
 * The two forms of a parameter string that verification cares about, as predicates: for
 * diagnostics, tests and the command line. {@link SignatureVerifier#verify(byte[])} checks them
 * itself and says which one a refused string missed. Both throw NullPointerException for null.
 */
public final class ParameterForms {
    private ParameterForms() {}

    /**
     * True when `parameters` is in normal form: the empty string, or "&amp;"-separated segments
     * that are each non-empty and hold exactly one "=" with a non-empty key before it. Then the
     * tokenizer drops nothing, and the canonical string holds exactly the string's pairs; but they
     * may still be spelled and ordered so that parsers read them differently (see {@link
     * #isStrictForm(byte[])}).
     *
     * @param parameters a parameter string, unsigned
     * @return whether it is in normal form
     */
    public static boolean isNormalForm(byte[] parameters) {
        Objects.requireNonNull(parameters, "parameters");
        if (parameters.length == 0) return true;
        int segmentStart = 0;
        int equalsSigns = 0;
        int equalsAt = -1;
        for (int i = 0; i <= parameters.length; ++i) {
            if (i == parameters.length || parameters[i] == '&') {
                if (i == segmentStart || equalsSigns != 1 || equalsAt == segmentStart) return false;
                segmentStart = i + 1;
                equalsSigns = 0;
            } else if (parameters[i] == '=') {
                ++equalsSigns;
                equalsAt = i;
            }
        }
        return true;
    }

    /**
     * True when `parameters` is in strict form: in normal form, every key decodes by form rules
     * ("+" a space, "%" and two hex digits a byte, no other "%") to well-formed UTF-8, no two keys
     * decode to the same bytes, and none decodes to "SIGN". Values are not restricted. Every
     * string that a standard encoder writes from distinct keys is in strict form.
     *
     * @param parameters a parameter string, unsigned
     * @return whether it is in strict form
     */
    public static boolean isStrictForm(byte[] parameters) {
        Objects.requireNonNull(parameters, "parameters");
        return StrictForm.parse(parameters, parameters.length, new StrictForm.Spans()) >= 0;
    }
}
