#include "signing/signed_string.h"

#include <string.h>

#include "common/heap_buffer.h"
#include "common/secure_wipe.h"
#include "include/ruxo_core.h"
#include "md5/md5.h"
#include "params/pairs.h"
#include "params/tokenizer.h"

namespace ruxo {
namespace signing {
namespace {

constexpr char kPairSeparator = '&';
constexpr char kKeyValueSeparator = '=';

// Scratch of one signing call, in one block: the pairs as spans of the
// parameter string (which is only read) and the canonical buffer (joined
// pairs, then `tail` more bytes). Short requests use a block on the stack,
// sized for the most pairs a string of their length can hold, so a typical
// request allocates nothing but its result and is scanned once. Longer ones
// count their pairs first and take one malloc'd block.
class Scratch {
public:
    static constexpr size_t kStackBytes = 4096;

    // n: length of the parameter string; tail: bytes after the joined pairs.
    Scratch(const char *params, size_t n, size_t tail)
        : layout_(chooseLayout(params, n, tail)),
          onHeap_(layout_.bytes > kStackBytes ? HeapBuffer<unsigned char>::allocate(layout_.bytes)
                                              : nullptr) {
        if (layout_.bytes == 0) return;  // no allocation could hold it
        unsigned char *block = layout_.bytes > kStackBytes ? onHeap_.get() : onStack_;
        if (block == nullptr) return;
        spans = reinterpret_cast<params::PairSpan *>(block);
        capacity = layout_.pairs;
        canonical = reinterpret_cast<char *>(block + layout_.canonicalAt);
    }

    explicit operator bool() const { return spans != nullptr; }

    params::PairSpan *spans = nullptr;
    size_t capacity = 0;  // records in `spans`
    char *canonical = nullptr;

private:
    struct Layout {
        size_t pairs, canonicalAt, bytes;  // bytes 0: too large

        static Layout of(size_t n, size_t pairs, size_t tail) {
            constexpr size_t kMax = static_cast<size_t>(-1) / 4;
            if (n >= kMax || pairs > n + 1 || tail > 64) return {};
            if (pairs > kMax / sizeof(params::PairSpan)) return {};
            // Joining adds at most one "=" per pair, so n + pairs bytes hold
            // the joined pairs.
            const size_t canonicalAt = pairs * sizeof(params::PairSpan);
            return {pairs, canonicalAt, canonicalAt + n + pairs + tail};
        }
    };

    static Layout chooseLayout(const char *params, size_t n, size_t tail) {
        // Tokens are non-empty and separated, so n bytes hold at most
        // n / 2 + 1 segments.
        const Layout bound = Layout::of(n, n / 2 + 1, tail);
        if (bound.bytes != 0 && bound.bytes <= kStackBytes) return bound;
        const params::Separator pairSep{&kPairSeparator, 1};
        return Layout::of(n, params::countTokens(params, n, pairSep), tail);
    }

    Layout layout_;
    HeapBuffer<unsigned char> onHeap_;
    alignas(params::PairSpan) unsigned char onStack_[kStackBytes];
};

// Orders the pairs of params[0, n) and joins them into scratch.canonical.
// Returns the end of the joined text (where its zero is), or NULL when the
// ordering could not get memory.
char *joinOrderedPairs(const char *params, size_t n, Scratch &scratch) {
    size_t count = params::parsePairSpans(params, n, kPairSeparator, kKeyValueSeparator,
                                          scratch.spans, scratch.capacity);
    if (count > scratch.capacity) count = scratch.capacity;  // cannot happen: sized for all
    if (!params::orderPairSpans(scratch.spans, count)) return nullptr;
    return params::joinPairSpans(scratch.canonical, scratch.spans, count, kPairSeparator,
                                 kKeyValueSeparator);
}

}  // namespace

char *signParams(const char *params, const SigningKey &key) {
    const size_t n = strlen(params);
    const size_t resultLength = n + kSignatureMarkerLength + kSignatureHexLength;
    if (resultLength < n) return nullptr;  // a length no allocation could hold

    HeapBuffer<char> result(HeapBuffer<char>::allocate(resultLength + 1));
    if (!result) return nullptr;

    Scratch scratch(params, n, kKeyLength + 1);
    if (!scratch) return nullptr;
    char *keyBytes = joinOrderedPairs(params, n, scratch);
    if (keyBytes == nullptr) return nullptr;

    writeKey(key, keyBytes);
    uint8_t digest[md5::kDigestLength];
    md5::digest(scratch.canonical, static_cast<size_t>(keyBytes - scratch.canonical) + kKeyLength,
                digest);
    secureWipe(keyBytes, kKeyLength + 1);

    char *out = result.get();
    memcpy(out, params, n);
    memcpy(out + n, kSignatureMarker, kSignatureMarkerLength);
    char *hex = out + n + kSignatureMarkerLength;
    md5::toLowerHex(digest, hex);
    hex[kSignatureHexLength] = '\0';
    return result.release();
}

char *canonicalString(const char *params) {
    const size_t n = strlen(params);
    Scratch scratch(params, n, 1);
    if (!scratch) return nullptr;
    const char *end = joinOrderedPairs(params, n, scratch);
    if (end == nullptr) return nullptr;
    const size_t length = static_cast<size_t>(end - scratch.canonical);
    char *out = HeapBuffer<char>::allocate(length + 1);
    if (out != nullptr) memcpy(out, scratch.canonical, length + 1);
    return out;
}

}  // namespace signing
}  // namespace ruxo
