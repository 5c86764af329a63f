// Finding separator bytes a chunk at a time, and copying short pieces of
// text, for the parsers and joins of params/. Internal to the library.
#ifndef RUXO_PARAMS_CHUNK_SCAN_H
#define RUXO_PARAMS_CHUNK_SCAN_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace ruxo {
namespace params {

// Separator bytes are found a chunk at a time: a match mask with one bit
// per matching byte, at bit (byte index << kMatchShift) of the chunk.
//   - x86-64: 16 bytes, SSE2 compares and a move mask (bit per byte);
//   - ARM with NEON: 16 bytes, compares narrowed to 4 bits per byte;
//   - other little-endian targets: 8 bytes in a word, the high bit of each
//     byte computed exactly (never a false match, unlike the borrow trick);
//   - big-endian targets: byte by byte.
// Each target holds a chunk in a register (Chunk): loadChunk reads it from
// any address, storeChunk writes it back, and chunkMatchesOf finds the
// separators in it, so a chunk that is both copied and scanned is read once
// and never goes through memory between the two.
#if defined(__SSE2__)
constexpr size_t kChunk = 16;
constexpr unsigned kMatchShift = 0;
using Chunk = __m128i;

inline Chunk loadChunk(const char *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
inline void storeChunk(char *p, Chunk v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }

inline uint64_t chunkMatchesOf(Chunk v, char a, char b) {
    const __m128i m = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(a)), _mm_cmpeq_epi8(v, _mm_set1_epi8(b)));
    return static_cast<unsigned>(_mm_movemask_epi8(m));
}
#elif defined(__ARM_NEON) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr size_t kChunk = 16;
constexpr unsigned kMatchShift = 2;
using Chunk = uint8x16_t;

inline Chunk loadChunk(const char *p) { return vld1q_u8(reinterpret_cast<const uint8_t *>(p)); }
inline void storeChunk(char *p, Chunk v) { vst1q_u8(reinterpret_cast<uint8_t *>(p), v); }

inline uint64_t chunkMatchesOf(Chunk v, char a, char b) {
    const uint8x16_t m = vorrq_u8(vceqq_u8(v, vdupq_n_u8(static_cast<uint8_t>(a))),
                                  vceqq_u8(v, vdupq_n_u8(static_cast<uint8_t>(b))));
    // Each 16-bit lane shifted right by 4 and narrowed: 4 bits per byte.
    const uint8x8_t nibbles = vshrn_n_u16(vreinterpretq_u16_u8(m), 4);
    return vget_lane_u64(vreinterpret_u64_u8(nibbles), 0) & UINT64_C(0x1111111111111111);
}
#elif defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr size_t kChunk = 8;
constexpr unsigned kMatchShift = 3;
using Chunk = uint64_t;

inline Chunk loadChunk(const char *p) {
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}
inline void storeChunk(char *p, Chunk v) { memcpy(p, &v, 8); }

inline uint64_t byteMatches(uint64_t v, char c) {
    constexpr uint64_t kLow7 = UINT64_C(0x7f7f7f7f7f7f7f7f);
    const uint64_t x = v ^ (UINT64_C(0x0101010101010101) * static_cast<unsigned char>(c));
    return ~(((x & kLow7) + kLow7) | x | kLow7);
}

inline uint64_t chunkMatchesOf(Chunk v, char a, char b) { return byteMatches(v, a) | byteMatches(v, b); }
#else
constexpr size_t kChunk = 1;
constexpr unsigned kMatchShift = 0;
using Chunk = char;

inline Chunk loadChunk(const char *p) { return *p; }
inline void storeChunk(char *p, Chunk v) { *p = v; }

inline uint64_t chunkMatchesOf(Chunk v, char a, char b) { return v == a || v == b; }
#endif

inline uint64_t chunkMatches(const char *p, char a, char b) { return chunkMatchesOf(loadChunk(p), a, b); }

// The matches of str[at, n), at most one chunk of them (zero beyond n).
// Never reads outside str[0, n).
inline uint64_t matchesFrom(const char *str, size_t at, size_t n, char a, char b) {
    if (at + kChunk <= n) return chunkMatches(str + at, a, b);
    if (n >= kChunk) return chunkMatches(str + n - kChunk, a, b) >> ((kChunk - (n - at)) << kMatchShift);
    char chunk[kChunk] = {};
    for (size_t i = at; i < n; ++i) chunk[i - at] = str[i];
    return chunkMatches(chunk, a, b);
}

// chunkMatches of the chunk at p, which is also copied to `to`.
inline uint64_t copyChunkMatches(const char *p, char *to, char a, char b) {
    const Chunk v = loadChunk(p);
    storeChunk(to, v);
    return chunkMatchesOf(v, a, b);
}

// matchesFrom, with str[at, n) also copied to to[at, n). Up to kChunk bytes
// from to + at may be written, so `to` needs that many past to + n.
inline uint64_t copyMatchesFrom(const char *str, size_t at, size_t n, char *to, char a, char b) {
    if (at + kChunk <= n) return copyChunkMatches(str + at, to + at, a, b);
    if (n >= kChunk) {
        return copyChunkMatches(str + n - kChunk, to + n - kChunk, a, b) >> ((kChunk - (n - at)) << kMatchShift);
    }
    char chunk[kChunk] = {};
    for (size_t i = at; i < n; ++i) chunk[i - at] = str[i];
    return copyChunkMatches(chunk, to + at, a, b);
}

inline size_t firstMatch(uint64_t matches) {
    return static_cast<unsigned>(__builtin_ctzll(matches)) >> kMatchShift;
}

// Copies src[0, 32) to dst as two 16-byte blocks.
inline void copy32(char *dst, const char *src) {
    memcpy(dst, src, 16);
    memcpy(dst + 16, src + 16, 16);
}

// Copies src[0, length) to dst and returns dst + length. With at least 32
// bytes readable from src, a piece of up to 32 bytes is copied as two
// 16-byte blocks, which may overwrite up to 31 bytes past dst + length.
// Otherwise pieces of up to 32 bytes are copied exactly, as two overlapping
// blocks of the largest size that fits, and longer ones by memcpy.
inline char *copyPiece(char *dst, const char *src, size_t length, size_t readable) {
    if (length <= 32 && readable >= 32) {
        copy32(dst, src);
    } else if (length >= 16 && length <= 32) {
        memcpy(dst, src, 16);
        memcpy(dst + length - 16, src + length - 16, 16);
    } else if (length >= 8 && length < 16) {
        memcpy(dst, src, 8);
        memcpy(dst + length - 8, src + length - 8, 8);
    } else if (length >= 4 && length < 8) {
        memcpy(dst, src, 4);
        memcpy(dst + length - 4, src + length - 4, 4);
    } else if (length < 4) {
        if (length != 0) {
            dst[0] = src[0];
            dst[length / 2] = src[length / 2];
            dst[length - 1] = src[length - 1];
        }
    } else {
        memcpy(dst, src, length);
    }
    return dst + length;
}

}  // namespace params
}  // namespace ruxo

#endif
