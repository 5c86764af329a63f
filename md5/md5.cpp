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

// Hands v on as an opaque value: the empty asm statement claims to change
// it, so the compiler can neither move an add done before this point to
// after a later one nor merge adds across it. No instruction is emitted.
inline void settleSum(uint32_t &v) { __asm__("" : "+r"(v)); }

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
// The compilers are free to reassociate these adds, and do it against the
// chain: Clang adds the constant t last, after f (one add more on the chain
// in every step: 6, 5, 5 and 6 dependent operations per step of rounds 1-4
// on x86-64 instead of 5, 4, 4 and 5), and GCC on aarch64 pairs the addends
// as (f + a) + (x + t). settleSum() after a + x + t makes that sum an opaque
// value which f is then added to, so both keep the order written. It emits
// no instruction. Whether x + t is one three-operand lea or two adds (and
// in which order) measured the same on x86-64: those adds are off the chain.
// What did count was keeping the chaining value in registers across blocks
// instead of storing and reloading it for every block.
//
// On aarch64 each message word is read from the block where a step uses
// it: with 31 registers both compilers keep every word in one or reload
// it, and store none of them to the stack, so a copy of the block would
// only add 16 stores and 16 loads per block, which the in-order cores pay
// for. Elsewhere the compilers keep some words across rounds and spill
// some of them to the stack either way; reading from the block, GCC's
// armv7 build spilled consecutive words side by side, which left 8 key
// bytes in a row in its dead frame. There the block is copied into an
// array that is wiped before compress() returns, and the words are read
// from that copy.
//
// On ARM the constant t of each step is read from a table, where the step
// uses it: building a 32-bit immediate takes two instructions there
// (movz/movk, movw/movt), a load one. The table is volatile so that the
// compilers neither fold it back into immediates nor load all 64 constants
// before the block loop and spill them to the stack: that is a fixed cost
// per call, which made 64-byte messages 9% slower when tried on x86-64.
// There, and on other targets, the constants stay immediates, which a lea
// takes for free.
#if defined(__aarch64__)
#define RUXO_MD5_COPY_BLOCK 0
#else
#define RUXO_MD5_COPY_BLOCK 1
#endif

#if defined(__arm__) || defined(__aarch64__)
#define RUXO_MD5_ROUND_CONSTANTS const volatile
#else
#define RUXO_MD5_ROUND_CONSTANTS constexpr
#endif

// T[1..64] of RFC 1321, in the order of the steps.
RUXO_MD5_ROUND_CONSTANTS uint32_t kRoundConstants[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee,
    0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be,
    0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa,
    0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c,
    0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05,
    0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039,
    0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1,
    0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

#undef RUXO_MD5_ROUND_CONSTANTS

#define RUXO_MD5_F_STEP(a, b, c, d, x, t, s)      \
    do {                                          \
        (a) += (x) + (t);                         \
        settleSum(a);                             \
        (a) += (d) ^ ((b) & ((c) ^ (d)));         \
        (a) = rotateLeft((a), (s)) + (b);         \
    } while (0)
#define RUXO_MD5_G_STEP(a, b, c, d, x, t, s)      \
    do {                                          \
        (a) += (x) + (t);                         \
        settleSum(a);                             \
        (a) += ~(d) & (c);                        \
        (a) += (d) & (b);                         \
        (a) = rotateLeft((a), (s)) + (b);         \
    } while (0)
#define RUXO_MD5_H_STEP(a, b, c, d, x, t, s)      \
    do {                                          \
        (a) += (x) + (t);                         \
        settleSum(a);                             \
        (a) += (b) ^ ((c) ^ (d));                 \
        (a) = rotateLeft((a), (s)) + (b);         \
    } while (0)
#define RUXO_MD5_I_STEP(a, b, c, d, x, t, s)      \
    do {                                          \
        (a) += (x) + (t);                         \
        settleSum(a);                             \
        (a) += (c) ^ ((b) | ~(d));                \
        (a) = rotateLeft((a), (s)) + (b);         \
    } while (0)

// The message words of a block, read from the block where they are used.
struct BlockWords {
    const uint8_t *block;
    uint32_t operator[](int i) const { return loadLittleEndian(block + 4 * i); }
};

// Compresses `blocks` consecutive 64-byte blocks, keeping the chaining
// value in registers from one block to the next. x[i] is message word i of
// the block at data: read from the block on aarch64, elsewhere from a copy
// that is wiped before returning, since the last blocks of a canonical
// string hold key bytes (see RUXO_MD5_COPY_BLOCK above).
void compress(uint32_t state[4], const uint8_t *data, size_t blocks) {
    const auto &t = kRoundConstants;
#if RUXO_MD5_COPY_BLOCK
    uint32_t x[16];
#endif
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (; blocks != 0; --blocks, data += 64) {
#if RUXO_MD5_COPY_BLOCK
        for (int i = 0; i < 16; ++i) x[i] = loadLittleEndian(data + 4 * i);
#else
        const BlockWords x{data};
#endif
        const uint32_t a0 = a, b0 = b, c0 = c, d0 = d;

        RUXO_MD5_F_STEP(a, b, c, d, x[0], t[0], 7);
        RUXO_MD5_F_STEP(d, a, b, c, x[1], t[1], 12);
        RUXO_MD5_F_STEP(c, d, a, b, x[2], t[2], 17);
        RUXO_MD5_F_STEP(b, c, d, a, x[3], t[3], 22);
        RUXO_MD5_F_STEP(a, b, c, d, x[4], t[4], 7);
        RUXO_MD5_F_STEP(d, a, b, c, x[5], t[5], 12);
        RUXO_MD5_F_STEP(c, d, a, b, x[6], t[6], 17);
        RUXO_MD5_F_STEP(b, c, d, a, x[7], t[7], 22);
        RUXO_MD5_F_STEP(a, b, c, d, x[8], t[8], 7);
        RUXO_MD5_F_STEP(d, a, b, c, x[9], t[9], 12);
        RUXO_MD5_F_STEP(c, d, a, b, x[10], t[10], 17);
        RUXO_MD5_F_STEP(b, c, d, a, x[11], t[11], 22);
        RUXO_MD5_F_STEP(a, b, c, d, x[12], t[12], 7);
        RUXO_MD5_F_STEP(d, a, b, c, x[13], t[13], 12);
        RUXO_MD5_F_STEP(c, d, a, b, x[14], t[14], 17);
        RUXO_MD5_F_STEP(b, c, d, a, x[15], t[15], 22);

        RUXO_MD5_G_STEP(a, b, c, d, x[1], t[16], 5);
        RUXO_MD5_G_STEP(d, a, b, c, x[6], t[17], 9);
        RUXO_MD5_G_STEP(c, d, a, b, x[11], t[18], 14);
        RUXO_MD5_G_STEP(b, c, d, a, x[0], t[19], 20);
        RUXO_MD5_G_STEP(a, b, c, d, x[5], t[20], 5);
        RUXO_MD5_G_STEP(d, a, b, c, x[10], t[21], 9);
        RUXO_MD5_G_STEP(c, d, a, b, x[15], t[22], 14);
        RUXO_MD5_G_STEP(b, c, d, a, x[4], t[23], 20);
        RUXO_MD5_G_STEP(a, b, c, d, x[9], t[24], 5);
        RUXO_MD5_G_STEP(d, a, b, c, x[14], t[25], 9);
        RUXO_MD5_G_STEP(c, d, a, b, x[3], t[26], 14);
        RUXO_MD5_G_STEP(b, c, d, a, x[8], t[27], 20);
        RUXO_MD5_G_STEP(a, b, c, d, x[13], t[28], 5);
        RUXO_MD5_G_STEP(d, a, b, c, x[2], t[29], 9);
        RUXO_MD5_G_STEP(c, d, a, b, x[7], t[30], 14);
        RUXO_MD5_G_STEP(b, c, d, a, x[12], t[31], 20);

        RUXO_MD5_H_STEP(a, b, c, d, x[5], t[32], 4);
        RUXO_MD5_H_STEP(d, a, b, c, x[8], t[33], 11);
        RUXO_MD5_H_STEP(c, d, a, b, x[11], t[34], 16);
        RUXO_MD5_H_STEP(b, c, d, a, x[14], t[35], 23);
        RUXO_MD5_H_STEP(a, b, c, d, x[1], t[36], 4);
        RUXO_MD5_H_STEP(d, a, b, c, x[4], t[37], 11);
        RUXO_MD5_H_STEP(c, d, a, b, x[7], t[38], 16);
        RUXO_MD5_H_STEP(b, c, d, a, x[10], t[39], 23);
        RUXO_MD5_H_STEP(a, b, c, d, x[13], t[40], 4);
        RUXO_MD5_H_STEP(d, a, b, c, x[0], t[41], 11);
        RUXO_MD5_H_STEP(c, d, a, b, x[3], t[42], 16);
        RUXO_MD5_H_STEP(b, c, d, a, x[6], t[43], 23);
        RUXO_MD5_H_STEP(a, b, c, d, x[9], t[44], 4);
        RUXO_MD5_H_STEP(d, a, b, c, x[12], t[45], 11);
        RUXO_MD5_H_STEP(c, d, a, b, x[15], t[46], 16);
        RUXO_MD5_H_STEP(b, c, d, a, x[2], t[47], 23);

        RUXO_MD5_I_STEP(a, b, c, d, x[0], t[48], 6);
        RUXO_MD5_I_STEP(d, a, b, c, x[7], t[49], 10);
        RUXO_MD5_I_STEP(c, d, a, b, x[14], t[50], 15);
        RUXO_MD5_I_STEP(b, c, d, a, x[5], t[51], 21);
        RUXO_MD5_I_STEP(a, b, c, d, x[12], t[52], 6);
        RUXO_MD5_I_STEP(d, a, b, c, x[3], t[53], 10);
        RUXO_MD5_I_STEP(c, d, a, b, x[10], t[54], 15);
        RUXO_MD5_I_STEP(b, c, d, a, x[1], t[55], 21);
        RUXO_MD5_I_STEP(a, b, c, d, x[8], t[56], 6);
        RUXO_MD5_I_STEP(d, a, b, c, x[15], t[57], 10);
        RUXO_MD5_I_STEP(c, d, a, b, x[6], t[58], 15);
        RUXO_MD5_I_STEP(b, c, d, a, x[13], t[59], 21);
        RUXO_MD5_I_STEP(a, b, c, d, x[4], t[60], 6);
        RUXO_MD5_I_STEP(d, a, b, c, x[11], t[61], 10);
        RUXO_MD5_I_STEP(c, d, a, b, x[2], t[62], 15);
        RUXO_MD5_I_STEP(b, c, d, a, x[9], t[63], 21);
        a += a0;
        b += b0;
        c += c0;
        d += d0;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
#if RUXO_MD5_COPY_BLOCK
    secureWipe(x, sizeof x);
#endif
}

#undef RUXO_MD5_COPY_BLOCK

#undef RUXO_MD5_I_STEP
#undef RUXO_MD5_H_STEP
#undef RUXO_MD5_G_STEP
#undef RUXO_MD5_F_STEP

}  // namespace

// The chaining value before the first block.
constexpr uint32_t kInitialState[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

void init(MD5_CTX *ctx) {
    ctx->count[0] = 0;
    ctx->count[1] = 0;
    for (int i = 0; i < 4; ++i) ctx->state[i] = kInitialState[i];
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

void digestInPlace(uint8_t *data, size_t len, uint8_t out[kDigestLength]) {
    const size_t blocks = (len + 8) / 64 + 1;  // room for 0x80 and the count
    uint8_t *const countAt = data + 64 * blocks - 8;
    data[len] = 0x80;
    memset(data + len + 1, 0, static_cast<size_t>(countAt - (data + len + 1)));
    const uint64_t bits = static_cast<uint64_t>(len) << 3;
    storeLittleEndian(countAt, static_cast<uint32_t>(bits));
    storeLittleEndian(countAt + 4, static_cast<uint32_t>(bits >> 32));
    uint32_t state[4] = {kInitialState[0], kInitialState[1], kInitialState[2], kInitialState[3]};
    compress(state, data, blocks);
    for (int i = 0; i < 4; ++i) storeLittleEndian(out + 4 * i, state[i]);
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
