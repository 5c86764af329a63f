// The decoding that form and query parsers apply to a key or a value: "+"
// is a space, "%" and two hex digits (either case) are the byte they spell,
// and every other byte stands for itself. The decoded bytes are then read as
// UTF-8.
#ifndef RUXO_TOOLS_FORM_DECODING_H
#define RUXO_TOOLS_FORM_DECODING_H

#include <stddef.h>

namespace ruxo {
namespace tool {

// Decodes text[0, n) into out, which needs room for n bytes, and returns the
// decoded length; returns (size_t)-1 when a "%" starts no well-formed escape
// ("%", "%4", "%zz"), leaving out's contents unspecified.
size_t decodeStrictly(const char *text, size_t n, unsigned char *out);

// Decodes text[0, n) into out (room for n bytes) and returns the decoded
// length; a "%" that starts no well-formed escape stands for itself.
size_t decodeLeniently(const char *text, size_t n, unsigned char *out);

// The length of the well-formed UTF-8 sequence at b[0] (n > 0) when
// positive; otherwise minus the length of the maximal ill-formed subsequence
// there (the longest start of a well-formed sequence, or one byte), which a
// decoder replaces by one U+FFFD. Well-formed means as Unicode defines it: no
// overlong form, no surrogate, nothing above U+10FFFF.
int utf8SequenceAt(const unsigned char *b, size_t n);

// True when b[0, n) is well-formed UTF-8.
bool isWellFormedUtf8(const unsigned char *b, size_t n);

}  // namespace tool
}  // namespace ruxo

#endif
