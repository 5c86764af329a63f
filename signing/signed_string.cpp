#include "signing/signed_string.h"

#include <string.h>

#include "common/heap_buffer.h"
#include "common/secure_wipe.h"
#include "include/ruxo_core.h"
#include "md5/md5.h"
#include "params/pairs.h"
#include "params/tokenizer.h"
#include "signing/signing_key.h"

namespace ruxo {
namespace signing {
namespace {

const params::Separator kPairSeparator{"&", 1};
const params::Separator kKeyValueSeparator{"=", 1};

// Joins the ordered pairs of params[0, n) into a new buffer that has `tail`
// spare bytes after the joined text (room for the key and its zero).
// Returns the buffer and sets *joinedLength, or returns NULL when memory
// cannot be obtained. The work copy and the pair array are released here.
char *buildJoinedPairs(const char *params, size_t n, size_t tail, size_t *joinedLength) {
    HeapBuffer<char> work(HeapBuffer<char>::allocate(n + 1));
    if (!work) return nullptr;
    memcpy(work.get(), params, n + 1);

    const size_t count = params::countTokens(work.get(), n, kPairSeparator);

    // Joining adds at most one "=" per pair, so n + count bytes hold the
    // joined pairs.
    HeapBuffer<char> joined(HeapBuffer<char>::allocate(n + count + tail));
    HeapBuffer<Kv> pairs(HeapBuffer<Kv>::allocate(count));
    if (!joined || !pairs) return nullptr;

    params::parsePairs(work.get(), n, kPairSeparator, kKeyValueSeparator, pairs.get(), count);
    if (!params::orderPairsByKey(pairs.get(), count)) return nullptr;
    const char *end = params::joinPairs(joined.get(), pairs.get(), count, kPairSeparator,
                                        kKeyValueSeparator);
    *joinedLength = static_cast<size_t>(end - joined.get());
    return joined.release();
}

}  // namespace

char *signParams(const char *params) {
    const size_t n = strlen(params);
    const size_t resultLength = n + kSignatureMarkerLength + kSignatureHexLength;
    if (resultLength < n) return nullptr;  // a length no allocation could hold

    HeapBuffer<char> result(HeapBuffer<char>::allocate(resultLength + 1));
    if (!result) return nullptr;

    size_t joinedLength = 0;
    HeapBuffer<char> canonical(buildJoinedPairs(params, n, kKeyLength + 1, &joinedLength));
    if (!canonical) return nullptr;

    char *keyBytes = canonical.get() + joinedLength;
    rebuildKey(keyBytes);
    uint8_t digest[md5::kDigestLength];
    md5::digest(canonical.get(), joinedLength + kKeyLength, digest);
    secureWipe(keyBytes, kKeyLength + 1);

    char *out = result.get();
    memcpy(out, params, n);
    memcpy(out + n, kSignatureMarker, kSignatureMarkerLength);
    char *hex = out + n + kSignatureMarkerLength;
    md5::toUpperHex(digest, hex);
    params::lowerAscii(hex, kSignatureHexLength);
    hex[kSignatureHexLength] = '\0';
    return result.release();
}

char *canonicalString(const char *params) {
    size_t joinedLength = 0;
    return buildJoinedPairs(params, strlen(params), 1, &joinedLength);
}

}  // namespace signing
}  // namespace ruxo
