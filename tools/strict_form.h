// The strict form of a parameter string: the shape in which no other string
// with the same signature is read differently by a parser that splits at "&"
// and the first "=", decodes keys and values by form rules and reads them as
// UTF-8, whether it takes a key's first value, its last, or all of them.
#ifndef RUXO_TOOLS_STRICT_FORM_H
#define RUXO_TOOLS_STRICT_FORM_H

#include <stddef.h>

#include "common/heap_buffer.h"

namespace ruxo {
namespace tool {

// One pair as offsets into the parameter string: key [keyStart, keyEnd),
// value [valueStart, valueEnd).
struct PairSpan {
    size_t keyStart;
    size_t keyEnd;
    size_t valueStart;
    size_t valueEnd;
};

enum class Form { kStrict, kNotStrict, kNoMemory };

// Whether params[0, n) is in strict form: the empty string, or
//  1. normal form: "&"-separated segments, each non-empty, each holding
//     exactly one "=" with a non-empty key before it ("a=1&b=" is; "a=1=2",
//     "=1", "a", "a=1&" and "a=1&&b=2" are not), so the tokenizer drops
//     nothing and the canonical string holds exactly the string's pairs;
//  2. every key decodes (form_decoding.h): each "%" starts a well-formed
//     escape and the decoded bytes are well-formed UTF-8;
//  3. no two keys decode to the same bytes (the order of a repeated key's
//     pairs is not part of what is signed, and "a" and "%61" are one key to
//     a parser but two to the signature);
//  4. no key decodes to "SIGN".
// Values are not restricted. On kStrict, *pairs owns *count spans in request
// order (a malloc'd block, freed with the holder). The check takes one pass
// and O(n) scratch plus a sort of the keys; it digests nothing.
Form readStrictForm(const char *params, size_t n, HeapBuffer<PairSpan> *pairs, size_t *count);

}  // namespace tool
}  // namespace ruxo

#endif
