// Huge and hostile parameter strings: 64 MiB with 16 million pairs (distinct
// keys, one repeated key, two blocks of repeated keys), strings made only of
// "&" or only of "=", every byte value 0x01..0xFF over and over, and keys of
// 100,000 bytes. Each must sign correctly, which also rules out quadratic
// time: at these sizes a quadratic step would not finish.
//
// The literal model cannot order 16 million pairs, so every input here is
// built together with its canonical string, known by construction. The
// Constructions tests check each construction against the literal model at
// sizes it still handles; the Huge tests then use the same constructions at
// full size, with libcrypto's MD5 of canonical string + key as the answer.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "include/ruxo_core.h"
#include "tests/support/oracle.h"
#include "tests/support/reference_model.h"
#include "tests/support/test_key.h"

namespace {

struct Construction {
    std::string params;
    std::string canonical;  // what is digested, before the key
};

// The byte values a key or value may hold without being a separator, in
// increasing order, so that keys of equal length built from them sort as
// their digit sequences do.
const std::string &symbols() {
    static const std::string s = [] {
        std::string out;
        for (int c = 1; c < 256; ++c) {
            if (c != '&' && c != '=') out += static_cast<char>(c);
        }
        return out;
    }();
    return s;
}

// The m-th key of `digits` symbols, in sort order.
void appendKey(std::string &out, size_t m, size_t digits) {
    const size_t base = symbols().size();
    char key[8];
    for (size_t d = digits; d-- > 0;) {
        key[d] = symbols()[m % base];
        m /= base;
    }
    out.append(key, digits);
}

size_t gcd(size_t a, size_t b) { return b == 0 ? a : gcd(b, a % b); }

// A permutation of 0 .. n-1 that scatters neighbours: i -> (i * a + 12345) % n.
struct Scatter {
    explicit Scatter(size_t n) : n_(n) {
        while (gcd(a_, n_) != 1) a_ += 2;
    }
    size_t operator()(size_t i) const {
        return static_cast<size_t>((static_cast<uint64_t>(i) * a_ + 12345) % n_);
    }

private:
    size_t n_;
    size_t a_ = 7919;
};

// `pairs` distinct 3-byte keys without values, in scattered order; the last
// pair gets a value of 'v' bytes that brings the string to `length` bytes
// when it is shorter. Ordered, every key gets its "=".
Construction distinctKeys(size_t pairs, size_t length) {
    const Scatter scatter(pairs);
    Construction c;
    c.params.reserve(length + 1);
    for (size_t i = 0; i < pairs; ++i) {
        if (i != 0) c.params += '&';
        appendKey(c.params, scatter(i), 3);
    }
    std::string padding;
    if (c.params.size() + 1 < length) padding.assign(length - c.params.size() - 1, 'v');
    c.params += '=';
    c.params += padding;

    const size_t padded = scatter(pairs - 1);
    c.canonical.reserve(length + pairs);
    for (size_t m = 0; m < pairs; ++m) {
        if (m != 0) c.canonical += '&';
        appendKey(c.canonical, m, 3);
        c.canonical += '=';
        if (m == padded) c.canonical += padding;
    }
    return c;
}

// One-byte values drawn from the symbols, reproducibly.
struct Values {
    std::mt19937 rng{20240601};
    char next() { return symbols()[rng() % symbols().size()]; }
};

// `pairs` pairs 'k=V', all with the same key. No two are ever exchanged, so
// the canonical string is the input itself.
Construction oneRepeatedKey(size_t pairs) {
    Values values;
    Construction c;
    c.params.reserve(pairs * 4);
    for (size_t i = 0; i < pairs; ++i) {
        if (i != 0) c.params += '&';
        c.params += "k=";
        c.params += values.next();
    }
    c.canonical = c.params;
    return c;
}

// pairs/2 pairs 'b=V' followed by as many 'a=W'. The exchange procedure
// brings the a's to the front in their order (pass k swaps b_k with a_k,
// which leaves b_0 .. b_k behind b_(k+1) .. b_(half-1) in order), so the
// canonical string is the a block, then the b block, each in input order.
Construction twoEqualBlocks(size_t pairs) {
    const size_t half = pairs / 2;
    Values values;
    std::string b, a;
    b.reserve(half * 4);
    a.reserve(half * 4);
    for (size_t i = 0; i < half; ++i) {
        if (i != 0) b += '&';
        b += "b=";
        b += values.next();
    }
    for (size_t i = 0; i < half; ++i) {
        if (i != 0) a += '&';
        a += "a=";
        a += values.next();
    }
    return Construction{b + "&" + a, a + "&" + b};
}

// Every byte value 0x01..0xFF, `repeats` times over. The first segment,
// 0x01..0x25, has no "=" and sorts first; every later one starts 0x27..0x3C
// "=": equal keys, never exchanged. So the canonical string is the input
// with an "=" after its first segment.
Construction everyByteValue(size_t repeats) {
    std::string block;
    for (int c = 1; c < 256; ++c) block += static_cast<char>(c);
    Construction c;
    c.params.reserve(block.size() * repeats);
    for (size_t r = 0; r < repeats; ++r) c.params += block;
    const size_t firstSeparator = c.params.find('&');
    c.canonical = c.params.substr(0, firstSeparator) + "=" + c.params.substr(firstSeparator);
    return c;
}

// `length` copies of one separator byte. All "&": the tokenizer keeps only
// the last byte, one pair ('&', empty). All "=": one segment whose key is the
// last byte, ('=', empty).
Construction onlyByte(char separator, size_t length) {
    return Construction{std::string(length, separator), separator == '&' ? "&=" : "=="};
}

// `pairs` keys of `keyLength` bytes that share all but their last 3 bytes,
// in scattered order, each with its index as value.
Construction longKeys(size_t pairs, size_t keyLength) {
    const Scatter scatter(pairs);
    const std::string prefix(keyLength - 3, 'K');
    std::vector<std::string> valueOf(pairs);
    Construction c;
    for (size_t i = 0; i < pairs; ++i) {
        if (i != 0) c.params += '&';
        c.params += prefix;
        appendKey(c.params, scatter(i), 3);
        valueOf[scatter(i)] = std::to_string(i);
        c.params += "=" + valueOf[scatter(i)];
    }
    for (size_t m = 0; m < pairs; ++m) {
        if (m != 0) c.canonical += '&';
        c.canonical += prefix;
        appendKey(c.canonical, m, 3);
        c.canonical += "=" + valueOf[m];
    }
    return c;
}

// Signs c.params and compares with the expected signed string without
// printing megabytes when they differ.
void expectSignedCorrectly(const Construction &c) {
    const std::string digest = ruxo_test::oracleMd5Hex(c.canonical + ruxo_test::signingKey());
    char *got = getSignedString(c.params.c_str());
    ASSERT_NE(got, nullptr);
    const size_t n = c.params.size();
    const size_t length = strlen(got);
    EXPECT_EQ(length, n + 38);
    if (length == n + 38) {
        EXPECT_EQ(memcmp(got, c.params.data(), n), 0) << "the input is not copied unchanged";
        EXPECT_EQ(std::string(got + n), "&SIGN=" + digest);
    }
    free(got);
}

struct Case {
    const char *name;
    std::function<Construction(size_t)> build;  // from a size: pairs, repeats or bytes
    std::vector<size_t> smallSizes;              // sizes the literal model handles
    size_t hugeSize;
};

constexpr size_t kMiB = size_t{1} << 20;
constexpr size_t kHugePairs = 16 * 1000 * 1000;

const Case kCases[] = {
    {"DistinctKeys", [](size_t n) { return distinctKeys(n, n < kHugePairs ? n * 5 : 64 * kMiB); },
     {1, 2, 3, 254, 1500}, kHugePairs},
    {"OneRepeatedKey", oneRepeatedKey, {1, 2, 1500}, 16 * kMiB},
    {"TwoEqualBlocks", twoEqualBlocks, {2, 4, 10, 1500}, 16 * kMiB},
    {"EveryByteValue", everyByteValue, {1, 2, 40}, 64 * kMiB / 255},
    {"OnlyAmpersands", [](size_t n) { return onlyByte('&', n); }, {1, 2, 3, 3000}, 64 * kMiB},
    {"OnlyEquals", [](size_t n) { return onlyByte('=', n); }, {1, 2, 3, 3000}, 64 * kMiB},
    // 671 keys of 100,000 bytes make 64 MiB.
    {"LongKeys", [](size_t n) { return longKeys(n, 100000); }, {1, 2, 20}, 671},
};

// Test names and messages show the case's name, not its bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class Inputs : public ::testing::TestWithParam<Case> {};

// The construction's canonical string is what the literal model gives, and
// the library signs it.
TEST_P(Inputs, ConstructionMatchesTheLiteralModel) {
    for (size_t size : GetParam().smallSizes) {
        SCOPED_TRACE("size " + std::to_string(size));
        const Construction c = GetParam().build(size);
        EXPECT_EQ(ruxo_test::refCanonical(c.params), c.canonical);
        expectSignedCorrectly(c);
    }
}

TEST_P(Inputs, HugeInputSignsCorrectly) {
    if (sizeof(size_t) < 8) GTEST_SKIP() << "no room for these inputs in a 32-bit address space";
    const Construction c = GetParam().build(GetParam().hugeSize);
    ASSERT_GE(c.params.size(), 60 * kMiB);
    expectSignedCorrectly(c);
}

INSTANTIATE_TEST_SUITE_P(Huge, Inputs, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
