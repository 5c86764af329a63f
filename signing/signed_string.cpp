#include "signing/signed_string.h"

#include <stdint.h>
#include <string.h>

#include "common/heap_buffer.h"
#include "common/secure_wipe.h"
#include "include/ruxo_core.h"
#include "md5/md5.h"
#include "params/pairs.h"
#include "params/plain_request.h"

namespace ruxo {
namespace signing {
namespace {

constexpr char kPairSeparator = '&';
constexpr char kKeyValueSeparator = '=';

// Scratch of one call, in one block: the pairs as spans of the parameter
// string (which is only read) and the canonical buffer (the joined pairs,
// then `tail` more bytes, and the join's slack). Short requests use a block
// on the stack, sized for the most pairs a string of their length can hold,
// so a typical request allocates nothing here and is scanned once. Longer
// ones bound their pairs by counting pair separators first and take one
// malloc'd block. Offset: uint32_t below 4 GiB, size_t beyond.
template <typename Offset>
class Scratch {
public:
    using Span = params::PairSpanOf<Offset>;
    static constexpr size_t kStackBytes = 4096;

    // n: length of the parameter string; tail: bytes after the joined pairs.
    Scratch(const char *params, size_t n, size_t tail)
        : layout_(chooseLayout(params, n, tail)),
          onHeap_(layout_.bytes > kStackBytes ? HeapBuffer<unsigned char>::allocate(layout_.bytes)
                                              : nullptr) {
        if (layout_.bytes == 0) return;  // no allocation could hold it
        unsigned char *block = layout_.bytes > kStackBytes ? onHeap_.get() : onStack_;
        if (block == nullptr) return;
        spans = reinterpret_cast<Span *>(block);
        capacity = layout_.pairs;
        canonical = reinterpret_cast<char *>(block + layout_.canonicalAt);
    }

    explicit operator bool() const { return spans != nullptr; }

    Span *spans = nullptr;
    size_t capacity = 0;  // records in `spans`
    char *canonical = nullptr;

private:
    struct Layout {
        size_t pairs, canonicalAt, bytes;  // bytes 0: too large

        static Layout of(size_t n, size_t pairs, size_t tail) {
            constexpr size_t kMax = static_cast<size_t>(-1) / 4;
            if (n >= kMax || pairs > n + 1 || tail > 128) return {};
            if (pairs > kMax / sizeof(Span)) return {};
            // Joining adds at most one "=" per pair, and a pair separator
            // after the last pair, so n + pairs + 1 bytes hold the joined
            // pairs.
            const size_t canonicalAt = pairs * sizeof(Span);
            return {pairs, canonicalAt, canonicalAt + n + pairs + 1 + tail + params::kJoinSlack};
        }
    };

    static Layout chooseLayout(const char *params, size_t n, size_t tail) {
        const Layout bound = Layout::of(n, n / 2 + 1, tail);
        if (bound.bytes != 0 && bound.bytes <= kStackBytes) return bound;
        return Layout::of(n, params::segmentBound(params, n, kPairSeparator), tail);
    }

    Layout layout_;
    HeapBuffer<unsigned char> onHeap_;
    alignas(Span) unsigned char onStack_[kStackBytes];
};

// Orders the pairs of params[0, n) and joins them into scratch.canonical.
// Returns the end of the joined text, or NULL when the ordering could not
// get memory. Bytes up to params::kJoinSlack past the end may have been
// overwritten.
template <typename Offset>
char *joinOrderedPairs(const char *params, size_t n, Scratch<Offset> &scratch) {
    // Keys that never decrease are joined as they stand, without spans (whose
    // pages then stay untouched); otherwise they are parsed into spans and
    // ordered.
    char *end = params::joinAscendingPairs(scratch.canonical, params, n, kPairSeparator,
                                           kKeyValueSeparator);
    if (end != nullptr) return end;
    size_t count = params::parsePairSpans(params, n, kPairSeparator, kKeyValueSeparator,
                                          scratch.spans, scratch.capacity);
    if (count > scratch.capacity) count = scratch.capacity;  // cannot happen: sized for all
    params::SpanOrder<Offset> order;
    if (!order.compute(params, n, scratch.spans, count)) return nullptr;
    return params::joinPairSpans(scratch.canonical, params, n, scratch.spans, count,
                                 order.positions(), kPairSeparator, kKeyValueSeparator);
}

// The MD5 of the canonical string of params[0, n) followed by the key. Its
// scratch is released (and the key bytes in it wiped) before returning.
// False when memory cannot be obtained.
template <typename Offset>
bool digestCanonical(const char *params, size_t n, const SigningKey &key,
                     uint8_t digest[md5::kDigestLength]) {
    Scratch<Offset> scratch(params, n, kKeyLength + md5::kPaddingSlack);
    if (!scratch) return false;
    char *keyBytes = joinOrderedPairs(params, n, scratch);
    if (keyBytes == nullptr) return false;
    writeKey(key, keyBytes);
    md5::digestInPlace(reinterpret_cast<uint8_t *>(scratch.canonical),
                       static_cast<size_t>(keyBytes - scratch.canonical) + kKeyLength, digest);
    secureWipe(keyBytes, kKeyLength);
    return true;
}

// Requests shorter than this are first tried as plain requests
// (params/plain_request.h), with the canonical buffer on the stack.
constexpr size_t kPlainRequestBelow = 1024;

// digestCanonical for a plain request of fewer than kPlainRequestBelow
// bytes, with params copied to `copy` (n + kPlainCopySlack bytes) on the
// way; false, having written nothing but a part of copy, for any other.
bool digestPlain(const char *params, size_t n, const SigningKey &key, char *copy,
                 uint8_t digest[md5::kDigestLength]) {
    // The joined pairs are n bytes; the join's slack is within the key's
    // and the padding's.
    static_assert(kKeyLength + md5::kPaddingSlack >= params::kJoinSlack, "room for the join");
    uint8_t canonical[kPlainRequestBelow + kKeyLength + md5::kPaddingSlack];
    char *const text = reinterpret_cast<char *>(canonical);
    char *keyBytes = params::joinPlainRequest(params, n, copy, text);
    if (keyBytes == nullptr) return false;
    writeKey(key, keyBytes);
    md5::digestInPlace(canonical, static_cast<size_t>(keyBytes - text) + kKeyLength, digest);
    secureWipe(keyBytes, kKeyLength);
    return true;
}

// digestCanonical, with the offsets the request's length needs.
bool digestOther(const char *params, size_t n, const SigningKey &key,
                 uint8_t digest[md5::kDigestLength]) {
#if SIZE_MAX > UINT32_MAX
    if (n >= params::kNarrowSpansBelow) return digestCanonical<size_t>(params, n, key, digest);
#endif
    return digestCanonical<uint32_t>(params, n, key, digest);
}

}  // namespace

bool signInto(const char *params, size_t n, const SigningKey &key, char *out) {
    // out has kSignatureMarkerLength + kSignatureHexLength + 1 bytes past
    // n, enough for the plain request's copy of params.
    static_assert(kSignatureMarkerLength + kSignatureHexLength + 1 >= params::kPlainCopySlack,
                  "out holds the plain request's copy of params");
    uint8_t digest[md5::kDigestLength];
    if (n >= kPlainRequestBelow || !digestPlain(params, n, key, out, digest)) {
        if (!digestOther(params, n, key, digest)) return false;
        memcpy(out, params, n);
    }
    memcpy(out + n, kSignatureMarker, kSignatureMarkerLength);
    char *hex = out + n + kSignatureMarkerLength;
    md5::toLowerHex(digest, hex);
    hex[kSignatureHexLength] = '\0';
    return true;
}

char *signParams(const char *params, const SigningKey &key) {
    const size_t n = strlen(params);
    const size_t resultLength = n + kSignatureMarkerLength + kSignatureHexLength;
    if (resultLength < n) return nullptr;  // a length no allocation could hold

    // Taken first, so that a call that cannot have its result does no work;
    // its pages are written only after the scratch is gone.
    HeapBuffer<char> result(HeapBuffer<char>::allocate(resultLength + 1));
    if (!result) return nullptr;
    if (!signInto(params, n, key, result.get())) return nullptr;
    return result.release();
}

namespace {

template <typename Offset>
char *canonicalOf(const char *params, size_t n) {
    Scratch<Offset> scratch(params, n, 1);
    if (!scratch) return nullptr;
    char *end = joinOrderedPairs(params, n, scratch);
    if (end == nullptr) return nullptr;
    const size_t length = static_cast<size_t>(end - scratch.canonical);
    char *out = HeapBuffer<char>::allocate(length + 1);
    if (out == nullptr) return nullptr;
    memcpy(out, scratch.canonical, length);
    out[length] = '\0';
    return out;
}

}  // namespace

char *canonicalString(const char *params) {
    const size_t n = strlen(params);
#if SIZE_MAX > UINT32_MAX
    if (n >= params::kNarrowSpansBelow) return canonicalOf<size_t>(params, n);
#endif
    return canonicalOf<uint32_t>(params, n);
}

}  // namespace signing
}  // namespace ruxo
