// The signing key, held only in scrambled form in the library's data.
#ifndef RUXO_SIGNING_SIGNING_KEY_H
#define RUXO_SIGNING_SIGNING_KEY_H

#include <stddef.h>

namespace ruxo {
namespace signing {

constexpr size_t kKeyLength = 28;

// Rebuilds the key from its scrambled block into buf: 28 key bytes and a
// zero byte, so buf needs kKeyLength + 1 bytes. Returns buf. The caller
// wipes buf (secureWipe) at its last use.
char *rebuildKey(char *buf);

}  // namespace signing
}  // namespace ruxo

#endif
