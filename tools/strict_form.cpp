/*
 * Checks a parameter string in stages, any of which can end the call early. A scan first proves
 * the segment shape and counts the segments; that count sizes the arrays and lets the next loop
 * split without rechecking the shape. That loop records offsets and decodes the keys back to back
 * into one shared buffer. Sorting then brings equal keys together, while the spans sit in their
 * own array and keep request order.
 */
#include "tools/strict_form.h"

#include <stdlib.h>
#include <string.h>

#include "tools/form_decoding.h"

namespace ruxo {
namespace tool {

namespace {

// A decoded key, for sorting.
struct DecodedKey {
    // Points into the shared decoded buffer, so it is valid only while that buffer lives.
    const unsigned char *bytes;
    size_t length;
};

int compareDecoded(const void *a, const void *b) {
    const DecodedKey *x = static_cast<const DecodedKey *>(a);
    const DecodedKey *y = static_cast<const DecodedKey *>(b);
    const size_t common = x->length < y->length ? x->length : y->length;
    const int byBytes = common == 0 ? 0 : memcmp(x->bytes, y->bytes, common);
    if (byBytes != 0) return byBytes;
    // A prefix sorts first ("a" before "ab"), so 0 means identical bytes.
    return x->length < y->length ? -1 : x->length > y->length ? 1 : 0;
}

// The number of segments when params[0, n) is in normal form, else 0.
size_t normalFormSegments(const char *params, size_t n) {
    size_t segments = 0;
    size_t segmentStart = 0;
    size_t equalsAt = n;  // position of the segment's "=", n while there is none
    // Runs to n inclusive so the end closes the last segment; i == n is tested first, so params[n]
    // is never read. In "a=1&" the final step finds no "=" and returns 0.
    for (size_t i = 0; i <= n; ++i) {
        if (i == n || params[i] == '&') {
            if (equalsAt == n || equalsAt == segmentStart) return 0;  // no "=", or no key
            ++segments;
            segmentStart = i + 1;
            equalsAt = n;
        } else if (params[i] == '=') {
            if (equalsAt != n) return 0;  // a second "="
            equalsAt = i;
        }
    }
    return segments;
}

}  // namespace

Form readStrictForm(const char *params, size_t n, HeapBuffer<PairSpan> *pairs, size_t *count) {
    *count = 0;
    // The scan returns 0 for an empty string too, so that case bypasses it.
    const size_t segments = n == 0 ? 0 : normalFormSegments(params, n);
    if (n != 0 && segments == 0) return Form::kNotStrict;

    HeapBuffer<PairSpan> spans(HeapBuffer<PairSpan>::allocate(segments));
    HeapBuffer<DecodedKey> keys(HeapBuffer<DecodedKey>::allocate(segments));
    HeapBuffer<unsigned char> decoded(HeapBuffer<unsigned char>::allocate(n));
    if (!spans || !keys || !decoded) return Form::kNoMemory;

    size_t decodedAt = 0;
    size_t segmentStart = 0;
    for (size_t k = 0; k < segments; ++k) {
        const char *segment = params + segmentStart;
        const char *end = static_cast<const char *>(memchr(segment, '&', n - segmentStart));
        const size_t segmentEnd = end == nullptr ? n : static_cast<size_t>(end - params);
        // The scan guarantees one "=" per segment, so this memchr cannot return null.
        const size_t equalsAt =
            static_cast<size_t>(static_cast<const char *>(memchr(segment, '=', segmentEnd - segmentStart)) - params);
        // For "a=1&b=" the second span is {4, 5, 6, 6}, an empty value.
        spans.get()[k] = PairSpan{segmentStart, equalsAt, equalsAt + 1, segmentEnd};

        unsigned char *key = decoded.get() + decodedAt;
        const size_t keyLength = decodeStrictly(segment, equalsAt - segmentStart, key);
        // The failure value must be tested first, or it would be passed on as a huge length.
        if (keyLength == static_cast<size_t>(-1) || !isWellFormedUtf8(key, keyLength)) {
            return Form::kNotStrict;
        }
        // Compares decoded bytes, so "%53IGN" is rejected too.
        if (keyLength == 4 && memcmp(key, "SIGN", 4) == 0) return Form::kNotStrict;
        keys.get()[k] = DecodedKey{key, keyLength};
        decodedAt += keyLength;
        segmentStart = segmentEnd + 1;
    }

    qsort(keys.get(), segments, sizeof(DecodedKey), compareDecoded);
    // After sorting, duplicates are neighbours: "a=1&%61=2" gives "a" twice.
    for (size_t k = 1; k < segments; ++k) {
        if (compareDecoded(&keys.get()[k - 1], &keys.get()[k]) == 0) return Form::kNotStrict;
    }
    // Reached only on success; earlier returns leave *pairs untouched and *count 0.
    pairs->reset(spans.release());
    *count = segments;
    return Form::kStrict;
}

}  // namespace tool
}  // namespace ruxo
