// The typical request, parsed, ordered and joined in one function on the
// caller's stack.
#ifndef RUXO_PARAMS_PLAIN_REQUEST_H
#define RUXO_PARAMS_PLAIN_REQUEST_H

#include <stddef.h>

namespace ruxo {
namespace params {

// The most pairs a plain request holds, and its separators.
constexpr size_t kPlainPairs = 16;
constexpr char kPlainPairSeparator = '&';
constexpr char kPlainKeyValueSeparator = '=';

// A plain request is str[0, n) made of 1 to kPlainPairs segments joined by
// single "&" bytes, each a non-empty key, one "=" and a non-empty value,
// with no other separator byte; and no two of its keys share their
// first 7 bytes. Its keys are therefore distinct, so the exchange procedure
// leaves its pairs in key order, and its tokens are the segments' two
// halves.
//
// Copies str[0, n) to `copy` as it reads it, and reads the keys and pieces
// back from there, so `copy` needs n + kPlainCopySlack bytes (those past n
// may be overwritten); str, copy and dst do not overlap. For a plain request, copy then holds str[0, n); it
// writes its pairs ordered by key and joined (key "=" value, separated by
// "&") to dst and returns the end of that text; dst needs n + kJoinSlack
// bytes (pairs.h), and up to kJoinSlack bytes past the end may have been
// overwritten. For any other string returns NULL, having written nothing to
// dst and an unspecified part of str to copy. Allocates nothing; one pass
// over str.
constexpr size_t kPlainCopySlack = 32;
char *joinPlainRequest(const char *str, size_t n, char *copy, char *dst);

}  // namespace params
}  // namespace ruxo

#endif
