// Building the canonical string of a parameter string and signing it.
#ifndef RUXO_SIGNING_SIGNED_STRING_H
#define RUXO_SIGNING_SIGNED_STRING_H

#include <stddef.h>

#include "signing/signing_key.h"

namespace ruxo {
namespace signing {

// "&SIGN=" and the 32 hex digits that signing appends.
constexpr char kSignatureMarker[] = "&SIGN=";
constexpr size_t kSignatureMarkerLength = sizeof kSignatureMarker - 1;
constexpr size_t kSignatureHexLength = 32;

// The signed parameter string of `params` under `key`, malloc'd: params,
// "&SIGN=", the 32 lower-case hex digits of MD5(canonical string + key), a
// zero. NULL when memory cannot be obtained; then nothing stays allocated.
// Every buffer that held key bytes is wiped before it is released.
char *signParams(const char *params, const SigningKey &key);

// The signed parameter string of params[0, n) (n = strlen(params)) written
// to out, which needs n + 39 bytes: what signParams returns, without the
// allocation of the result. Scratch is on the stack for plain requests
// under 1 KiB (params/plain_request.h) and for other requests of up to
// about 415 bytes whose pairs need no ordering memory; otherwise it is
// malloc'd. Returns false, with `out` unspecified, when that memory cannot
// be obtained. Every byte of the key in the scratch is wiped, and the
// scratch released, before it returns.
bool signInto(const char *params, size_t n, const SigningKey &key, char *out);

// The canonical string of `params` without the key: its pairs ordered by key
// and joined with "&" and "=". malloc'd; NULL when memory cannot be obtained.
// This is what a server compares against when signatures differ.
char *canonicalString(const char *params);

}  // namespace signing
}  // namespace ruxo

#endif
