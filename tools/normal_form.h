// The normal form of a parameter string: the shape in which every ordinary
// query parser reads exactly the pairs that the signature covers.
#ifndef RUXO_TOOLS_NORMAL_FORM_H
#define RUXO_TOOLS_NORMAL_FORM_H

#include <stddef.h>

namespace ruxo {
namespace tool {

// True when params[0, n) is the empty string, or "&"-separated segments
// that are each non-empty and hold exactly one "=" with a non-empty key
// before it ("a=1&b=" is; "a=1=2", "=1", "a", "a=1&" and "a=1&&b=2" are not).
// The tokenizer drops what such strings add (a second "=" and what follows,
// a leading "=", empty segments), so their signature also covers other
// strings; a server that reads pairs its own way should refuse them.
bool isNormalForm(const char *params, size_t n);

}  // namespace tool
}  // namespace ruxo

#endif
