// Differential fuzzing of getSignedString against the literal reference
// model (tokenizer, exchange ordering, join) with libcrypto's MD5 and the key
// this build holds, and of every internal route to the canonical pairs
// (canonical_routes.h: the span parser, each sort method, the ascending
// join, the plain-request path). The input, cut at its first zero byte, is
// the parameter string. Any difference, or a changed input, aborts with both
// strings.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "include/ruxo_core.h"
#include "tests/support/canonical_routes.h"
#include "tests/support/reference_model.h"
#include "tests/support/test_key.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *bytes = reinterpret_cast<const char *>(data);
    const std::string params(bytes, strnlen(bytes, size));
    const std::string expected = ruxo_test::refSigned(params, ruxo_test::signingKey());

    char *input = strdup(params.c_str());
    if (input == nullptr) return 0;
    char *got = getSignedString(input);
    if (got == nullptr) {
        fprintf(stderr, "getSignedString returned NULL\n");
        abort();
    }
    if (expected != got) {
        fprintf(stderr, "signed strings differ\n  library:   %s\n  reference: %s\n", got,
                expected.c_str());
        abort();
    }
    if (params != input) {
        fprintf(stderr, "getSignedString changed its input\n");
        abort();
    }
    free(got);
    free(input);
    const std::string problem = ruxo_test::canonicalRoutesMismatch(params);
    if (!problem.empty()) {
        fprintf(stderr, "%s\n  params: %s\n", problem.c_str(), params.c_str());
        abort();
    }
    return 0;
}
