// Verified pairs as one line of JSON, for ruxo-sign --parameters.
#ifndef RUXO_TOOLS_PARAMETERS_JSON_H
#define RUXO_TOOLS_PARAMETERS_JSON_H

#include <stddef.h>

#include "tools/strict_form.h"

namespace ruxo {
namespace tool {

// The pairs pairs[0, count) of params as a JSON object of the decoded keys
// and values (form_decoding.h; a "%" in a value that starts no escape stands
// for itself, and each maximal ill-formed UTF-8 subsequence reads as U+FFFD),
// in the order given. The text is ASCII alone: '"' and '\' are escaped with a
// backslash, and every character below U+0020 or above U+007E is written as
// \u and four lower-case hex digits (a UTF-16 unit, so a character above
// U+FFFF takes two). Returns a malloc'd zero-terminated string, which the
// caller frees, or NULL when memory runs out.
char *parametersJson(const char *params, const PairSpan *pairs, size_t count);

}  // namespace tool
}  // namespace ruxo

#endif
