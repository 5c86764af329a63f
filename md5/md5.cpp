#include "md5/md5.h"

#include <string.h>

#include "common/secure_wipe.h"

static_assert(sizeof(unsigned int) == 4, "MD5_CTX words must be 32 bits");

namespace ruxo {
namespace md5 {
namespace {

inline uint32_t rotateLeft(uint32_t x, unsigned s) { return (x << s) | (x >> (32 - s)); }

// Reads a little-endian word from any address: memcpy compiles to one load
// and never assumes alignment.
inline uint32_t loadLittleEndian(const uint8_t *p) {
    uint32_t v;
    memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    return v;
}

inline void storeLittleEndian(uint8_t *p, uint32_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    memcpy(p, &v, sizeof v);
}

// Each step is a = b + rotl(a + f(b, c, d) + x + t, s), and b is the value
// the previous step produced, so the chain of steps runs through b. The steps
// below add the message word, the constant and every term that does not need
// b into a first, and touch b as late as possible:
//   F: d ^ (b & (c ^ d)): c ^ d is ready before b; b costs an and and an xor.
//   G: (d & b) + (~d & c): the two terms never share a bit, so their sum is
//      the usual (d & b) | (~d & c); ~d & c is added first and d & b last, so
//      b costs one and.
//   H: b ^ (c ^ d): b costs one xor.
//   I: c ^ (b | ~d): ~d is ready before b; b costs an or and an xor.
// Whether x + t is folded into one three-operand lea or added separately
// (and in which order) measured the same on x86-64: those adds are off the
// chain. What did count was keeping the chaining value in registers across
// blocks instead of storing and reloading it for every block.
#define RUXO_MD5_F_STEP(a, b, c, d, x, t, s)      \
    do {                                          \
        (a) += (x) + (t);                         \
        (a) += (d) ^ ((b) & ((c) ^ (d)));         \
        (a) = rotateLeft((a), (s)) + (b);         \
    } while (0)
#define RUXO_MD5_G_STEP(a, b, c, d, x, t, s)      \
    do {                                          \
        (a) += (x) + (t);                         \
        (a) += ~(d) & (c);                        \
        (a) += (d) & (b);                         \
        (a) = rotateLeft((a), (s)) + (b);         \
    } while (0)
#define RUXO_MD5_H_STEP(a, b, c, d, x, t, s)      \
    do {                                          \
        (a) += (x) + (t);                         \
        (a) += (b) ^ ((c) ^ (d));                 \
        (a) = rotateLeft((a), (s)) + (b);         \
    } while (0)
#define RUXO_MD5_I_STEP(a, b, c, d, x, t, s)      \
    do {                                          \
        (a) += (x) + (t);                         \
        (a) += (c) ^ ((b) | ~(d));                \
        (a) = rotateLeft((a), (s)) + (b);         \
    } while (0)

// Compresses `blocks` consecutive 64-byte blocks, keeping the chaining
// value in registers from one block to the next. The message words are
// copied out of each block into x; that copy is wiped before returning,
// since the last blocks of a canonical string hold key bytes.
void compress(uint32_t state[4], const uint8_t *data, size_t blocks) {
    uint32_t x[16];
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (; blocks != 0; --blocks, data += 64) {
        for (int i = 0; i < 16; ++i) x[i] = loadLittleEndian(data + 4 * i);
        const uint32_t a0 = a, b0 = b, c0 = c, d0 = d;

        RUXO_MD5_F_STEP(a, b, c, d, x[0], 0xd76aa478, 7);
        RUXO_MD5_F_STEP(d, a, b, c, x[1], 0xe8c7b756, 12);
        RUXO_MD5_F_STEP(c, d, a, b, x[2], 0x242070db, 17);
        RUXO_MD5_F_STEP(b, c, d, a, x[3], 0xc1bdceee, 22);
        RUXO_MD5_F_STEP(a, b, c, d, x[4], 0xf57c0faf, 7);
        RUXO_MD5_F_STEP(d, a, b, c, x[5], 0x4787c62a, 12);
        RUXO_MD5_F_STEP(c, d, a, b, x[6], 0xa8304613, 17);
        RUXO_MD5_F_STEP(b, c, d, a, x[7], 0xfd469501, 22);
        RUXO_MD5_F_STEP(a, b, c, d, x[8], 0x698098d8, 7);
        RUXO_MD5_F_STEP(d, a, b, c, x[9], 0x8b44f7af, 12);
        RUXO_MD5_F_STEP(c, d, a, b, x[10], 0xffff5bb1, 17);
        RUXO_MD5_F_STEP(b, c, d, a, x[11], 0x895cd7be, 22);
        RUXO_MD5_F_STEP(a, b, c, d, x[12], 0x6b901122, 7);
        RUXO_MD5_F_STEP(d, a, b, c, x[13], 0xfd987193, 12);
        RUXO_MD5_F_STEP(c, d, a, b, x[14], 0xa679438e, 17);
        RUXO_MD5_F_STEP(b, c, d, a, x[15], 0x49b40821, 22);

        RUXO_MD5_G_STEP(a, b, c, d, x[1], 0xf61e2562, 5);
        RUXO_MD5_G_STEP(d, a, b, c, x[6], 0xc040b340, 9);
        RUXO_MD5_G_STEP(c, d, a, b, x[11], 0x265e5a51, 14);
        RUXO_MD5_G_STEP(b, c, d, a, x[0], 0xe9b6c7aa, 20);
        RUXO_MD5_G_STEP(a, b, c, d, x[5], 0xd62f105d, 5);
        RUXO_MD5_G_STEP(d, a, b, c, x[10], 0x02441453, 9);
        RUXO_MD5_G_STEP(c, d, a, b, x[15], 0xd8a1e681, 14);
        RUXO_MD5_G_STEP(b, c, d, a, x[4], 0xe7d3fbc8, 20);
        RUXO_MD5_G_STEP(a, b, c, d, x[9], 0x21e1cde6, 5);
        RUXO_MD5_G_STEP(d, a, b, c, x[14], 0xc33707d6, 9);
        RUXO_MD5_G_STEP(c, d, a, b, x[3], 0xf4d50d87, 14);
        RUXO_MD5_G_STEP(b, c, d, a, x[8], 0x455a14ed, 20);
        RUXO_MD5_G_STEP(a, b, c, d, x[13], 0xa9e3e905, 5);
        RUXO_MD5_G_STEP(d, a, b, c, x[2], 0xfcefa3f8, 9);
        RUXO_MD5_G_STEP(c, d, a, b, x[7], 0x676f02d9, 14);
        RUXO_MD5_G_STEP(b, c, d, a, x[12], 0x8d2a4c8a, 20);

        RUXO_MD5_H_STEP(a, b, c, d, x[5], 0xfffa3942, 4);
        RUXO_MD5_H_STEP(d, a, b, c, x[8], 0x8771f681, 11);
        RUXO_MD5_H_STEP(c, d, a, b, x[11], 0x6d9d6122, 16);
        RUXO_MD5_H_STEP(b, c, d, a, x[14], 0xfde5380c, 23);
        RUXO_MD5_H_STEP(a, b, c, d, x[1], 0xa4beea44, 4);
        RUXO_MD5_H_STEP(d, a, b, c, x[4], 0x4bdecfa9, 11);
        RUXO_MD5_H_STEP(c, d, a, b, x[7], 0xf6bb4b60, 16);
        RUXO_MD5_H_STEP(b, c, d, a, x[10], 0xbebfbc70, 23);
        RUXO_MD5_H_STEP(a, b, c, d, x[13], 0x289b7ec6, 4);
        RUXO_MD5_H_STEP(d, a, b, c, x[0], 0xeaa127fa, 11);
        RUXO_MD5_H_STEP(c, d, a, b, x[3], 0xd4ef3085, 16);
        RUXO_MD5_H_STEP(b, c, d, a, x[6], 0x04881d05, 23);
        RUXO_MD5_H_STEP(a, b, c, d, x[9], 0xd9d4d039, 4);
        RUXO_MD5_H_STEP(d, a, b, c, x[12], 0xe6db99e5, 11);
        RUXO_MD5_H_STEP(c, d, a, b, x[15], 0x1fa27cf8, 16);
        RUXO_MD5_H_STEP(b, c, d, a, x[2], 0xc4ac5665, 23);

        RUXO_MD5_I_STEP(a, b, c, d, x[0], 0xf4292244, 6);
        RUXO_MD5_I_STEP(d, a, b, c, x[7], 0x432aff97, 10);
        RUXO_MD5_I_STEP(c, d, a, b, x[14], 0xab9423a7, 15);
        RUXO_MD5_I_STEP(b, c, d, a, x[5], 0xfc93a039, 21);
        RUXO_MD5_I_STEP(a, b, c, d, x[12], 0x655b59c3, 6);
        RUXO_MD5_I_STEP(d, a, b, c, x[3], 0x8f0ccc92, 10);
        RUXO_MD5_I_STEP(c, d, a, b, x[10], 0xffeff47d, 15);
        RUXO_MD5_I_STEP(b, c, d, a, x[1], 0x85845dd1, 21);
        RUXO_MD5_I_STEP(a, b, c, d, x[8], 0x6fa87e4f, 6);
        RUXO_MD5_I_STEP(d, a, b, c, x[15], 0xfe2ce6e0, 10);
        RUXO_MD5_I_STEP(c, d, a, b, x[6], 0xa3014314, 15);
        RUXO_MD5_I_STEP(b, c, d, a, x[13], 0x4e0811a1, 21);
        RUXO_MD5_I_STEP(a, b, c, d, x[4], 0xf7537e82, 6);
        RUXO_MD5_I_STEP(d, a, b, c, x[11], 0xbd3af235, 10);
        RUXO_MD5_I_STEP(c, d, a, b, x[2], 0x2ad7d2bb, 15);
        RUXO_MD5_I_STEP(b, c, d, a, x[9], 0xeb86d391, 21);
        a += a0;
        b += b0;
        c += c0;
        d += d0;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
    secureWipe(x, sizeof x);
}

#undef RUXO_MD5_I_STEP
#undef RUXO_MD5_H_STEP
#undef RUXO_MD5_G_STEP
#undef RUXO_MD5_F_STEP

}  // namespace

void init(MD5_CTX *ctx) {
    ctx->count[0] = 0;
    ctx->count[1] = 0;
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
}

void update(MD5_CTX *ctx, const uint8_t *input, size_t len) {
    // Nothing to take in, and `input` may then be NULL: it is never touched.
    if (len == 0) return;
    size_t index = (ctx->count[0] >> 3) & 63;

    // The bit count is a 64-bit sum modulo 2^64, whatever the size of len.
    uint64_t bits = (static_cast<uint64_t>(ctx->count[1]) << 32) | ctx->count[0];
    bits += static_cast<uint64_t>(len) << 3;
    ctx->count[0] = static_cast<uint32_t>(bits);
    ctx->count[1] = static_cast<uint32_t>(bits >> 32);

    // Top up a partly filled buffer first; whole blocks of the input are
    // then compressed where they lie, and the rest is kept for later.
    size_t i = 0;
    if (index != 0) {
        const size_t partLen = 64 - index;
        if (len < partLen) {
            memcpy(ctx->buffer + index, input, len);
            return;
        }
        memcpy(ctx->buffer + index, input, partLen);
        compress(ctx->state, ctx->buffer, 1);
        i = partLen;
    }
    const size_t blocks = (len - i) / 64;
    compress(ctx->state, input + i, blocks);
    i += 64 * blocks;
    if (len > i) memcpy(ctx->buffer, input + i, len - i);
}

// The padding is written straight into the buffer: 0x80, zeros up to byte
// 56 of the last block (one more block when fewer than 8 bytes are left), and
// the bit count as it was before padding, little-endian, low word first.
void finish(uint8_t digest[kDigestLength], MD5_CTX *ctx) {
    const size_t index = (ctx->count[0] >> 3) & 63;
    uint8_t *buffer = ctx->buffer;
    buffer[index] = 0x80;
    if (index < 56) {
        memset(buffer + index + 1, 0, 55 - index);
    } else {
        memset(buffer + index + 1, 0, 63 - index);
        compress(ctx->state, buffer, 1);
        memset(buffer, 0, 56);
    }
    storeLittleEndian(buffer + 56, ctx->count[0]);
    storeLittleEndian(buffer + 60, ctx->count[1]);
    compress(ctx->state, buffer, 1);

    for (int i = 0; i < 4; ++i) storeLittleEndian(digest + 4 * i, ctx->state[i]);
    secureWipe(ctx, sizeof *ctx);
}

void digest(const void *data, size_t len, uint8_t out[kDigestLength]) {
    MD5_CTX ctx;
    init(&ctx);
    update(&ctx, static_cast<const uint8_t *>(data), len);
    finish(out, &ctx);
}

namespace {

// Two digits per table entry: one 16-bit copy per byte instead of two
// lookups.
struct HexPairs {
    char digits[256][2];
};

constexpr HexPairs makeHexPairs(const char *alphabet) {
    HexPairs t{};
    for (int v = 0; v < 256; ++v) {
        t.digits[v][0] = alphabet[v >> 4];
        t.digits[v][1] = alphabet[v & 15];
    }
    return t;
}

constexpr HexPairs kUpperHex = makeHexPairs("0123456789ABCDEF");
constexpr HexPairs kLowerHex = makeHexPairs("0123456789abcdef");

void formatHex(const HexPairs &table, const uint8_t digest[kDigestLength], char out[kHexLength]) {
    for (size_t k = 0; k < kDigestLength; ++k) memcpy(out + 2 * k, table.digits[digest[k]], 2);
}

}  // namespace

void toUpperHex(const uint8_t digest[kDigestLength], char out[kHexLength]) {
    formatHex(kUpperHex, digest, out);
}

void toLowerHex(const uint8_t digest[kDigestLength], char out[kHexLength]) {
    formatHex(kLowerHex, digest, out);
}

}  // namespace md5
}  // namespace ruxo
