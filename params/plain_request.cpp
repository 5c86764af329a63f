#include "params/plain_request.h"

#include <stdint.h>
#include <string.h>

#include "params/chunk_scan.h"
#include "params/key_order.h"
#include "params/pairs.h"

namespace ruxo {
namespace params {

namespace {

// kTopBytes[k] keeps the top k bytes of a word.
constexpr uint64_t kTopBytes[8] = {
    0,
    UINT64_C(0xff00000000000000),
    UINT64_C(0xffff000000000000),
    UINT64_C(0xffffff0000000000),
    UINT64_C(0xffffffff00000000),
    UINT64_C(0xffffffffff000000),
    UINT64_C(0xffffffffffff0000),
    UINT64_C(0xffffffffffffff00),
};

}  // namespace

char *joinPlainRequest(const char *str, size_t n, char *copy, char *dst) {
    constexpr char pairSep = kPlainPairSeparator;
    constexpr char kvSep = kPlainKeyValueSeparator;
    if (n > UINT32_MAX) return nullptr;
    // One word per pair, sorted once all are found: the key's first 7
    // bytes, then the pair's index. Ordered words are ordered keys once no
    // two words share their first 7 bytes. They stand in sorted[1 .. count]:
    // a key is never empty, so no word is 0, and the 0 in sorted[0] stops
    // the insertion sort.
    uint64_t sorted[kPlainPairs + 1];
    sorted[0] = 0;
    // Each pair's key, kvSep and value as they stand in str: where they start
    // (high half) and their length (low half).
    uint64_t pieces[kPlainPairs];
    size_t count = 0;
    size_t p = 0;   // where the segment starts
    size_t kv = 0;  // where its kvSep is; 0 before it is met (a key is never empty)

    const auto addPair = [&](size_t end) {
        if (count == kPlainPairs) return false;
        const size_t keyLength = kv - p;
        // The key is in copy by now; the bytes after it are masked off
        // (copy has the bytes to read).
        uint64_t word;
        memcpy(&word, copy + p, 8);
        word = bigEndian64(word) & kTopBytes[keyLength < 7 ? keyLength : 7];
        sorted[count + 1] = word | count;
        pieces[count] = (uint64_t{p} << 32) | (end - p);
        ++count;
        return true;
    };

    // The separators of one chunk, in order; false when the request turns
    // out not to be plain.
    const auto takeSeparators = [&](size_t base, uint64_t m) {
        for (; m != 0; m &= m - 1) {
            const size_t at = base + firstMatch(m);
            if (str[at] == kvSep) {
                if (kv != 0 || at == p) return false;  // a second kvSep, or no key
                kv = at;
            } else {
                if (kv == 0 || at == kv + 1 || !addPair(at)) return false;  // no value
                kv = 0;
                p = at + 1;
            }
        }
        return true;
    };
    size_t base = 0;
    for (; base + kChunk <= n; base += kChunk) {
        if (!takeSeparators(base, copyChunkMatches(str + base, copy + base, pairSep, kvSep))) {
            return nullptr;
        }
    }
    if (base < n && !takeSeparators(base, copyMatchesFrom(str, base, n, copy, pairSep, kvSep))) {
        return nullptr;
    }
    if (kv == 0 || kv + 1 == n || !addPair(n)) return nullptr;
    for (size_t i = 2; i <= count; ++i) {
        const uint64_t word = sorted[i];
        size_t j = i - 1;
        for (; sorted[j] > word; --j) sorted[j + 1] = sorted[j];
        // A word with the same first 7 bytes comes from an earlier pair, so
        // it is below this one: the nearest such stands at j.
        if (((sorted[j] ^ word) >> 8) == 0) return nullptr;
        sorted[j + 1] = word;
    }

    // copy has kPlainCopySlack readable bytes past every piece, and dst
    // kJoinSlack bytes past the text. Pieces of up to 32 bytes, nearly all
    // of them, are therefore copied as 32 bytes. That case is written out
    // here, since Clang calls copyPiece rather than inline it, and the call
    // cost a fifth of this function's time.
    static_assert(kPlainCopySlack >= 32 && kJoinSlack >= 32, "32 bytes to read and to write");
    for (size_t k = 1; k <= count; ++k) {
        const uint64_t piece = pieces[sorted[k] & 0xff];
        const char *from = copy + (piece >> 32);
        const size_t length = piece & 0xffffffffu;
        if (length <= 32) {
            copy32(dst, from);
            dst += length;
        } else {
            dst = copyPiece(dst, from, length, kPlainCopySlack);
        }
        *dst++ = pairSep;
    }
    return dst - 1;
}

}  // namespace params
}  // namespace ruxo
