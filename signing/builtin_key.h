// The key this build was configured with, and signing with it.
//
// This is the only code that refers to the scrambled block compiled into
// the library. A program that signs only with keys given at run time (a
// release build's ruxo-sign) links without it and so holds no copy of the
// build's key.
#ifndef RUXO_SIGNING_BUILTIN_KEY_H
#define RUXO_SIGNING_BUILTIN_KEY_H

#include <stddef.h>

#include "signing/signing_key.h"

namespace ruxo {
namespace signing {

// The build's key: its scrambled block, each byte complemented.
SigningKey builtinKey();

// Rebuilds the build's key into buf: 28 key bytes and a zero byte, so buf
// needs kKeyLength + 1 bytes. Returns buf. The caller wipes buf
// (secureWipe) at its last use.
char *rebuildKey(char *buf);

// signParams(params, builtinKey()): what getSignedString and the Java
// method return.
char *signParams(const char *params);

// signInto(params, n, builtinKey(), out): the signed string of params[0, n)
// into out (n + 39 bytes), without allocating a result; false without
// memory for the scratch (see signed_string.h).
bool signInto(const char *params, size_t n, char *out);

}  // namespace signing
}  // namespace ruxo

#endif
