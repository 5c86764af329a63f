// getSignedString: the typical request against the bare digest of its
// canonical length, and its growth from 2,000 to 32,000 pairs.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "bench/side_by_side.h"
#include "include/ruxo_core.h"

namespace {

// The self-test's kind of request: ten pairs, two of them sharing a number.
const char kTypicalRequest[] =
    "IMSI=460001234567890&RIMSI=460001234567890&PMOD=1&IMEI=867530912345678&PROD=1&PRON=1&"
    "TYPE=1&CTYPE=1&ITYPE=1&PLMN=46000";

// Length of the canonical string of `params` (joined pairs and the 28 key
// bytes), computed with the library's own toolkit.
size_t canonicalLength(const std::string &params) {
    // The toolkit cuts its string in place, so it works on a zero-terminated copy and `params`
    // stays intact.
    std::vector<char> work(params.begin(), params.end());
    work.push_back('\0');
    // Counted before splitKvs, which writes zeros over the separators and needs this count.
    const int count = subStringCount(work.data(), "&");
    std::vector<Kv> pairs(static_cast<size_t>(count) + 1);
    splitKvs(work.data(), "&", "=", count, pairs.data());
    // A pair without a value still gets its "=", so each pair can grow by one byte: "a&b" (3
    // bytes) joins to "a=&b=" (5), and 3 + 2 + 1 holds it with its zero.
    std::vector<char> joined(params.size() + static_cast<size_t>(count) + 1);
    join(joined.data(), "&", "=", count, pairs.data());
    return strlen(joined.data()) + 28;
}

// Each iteration times the whole call, including the malloc of the result and its free here.
void signLoop(benchmark::State &state, const std::string &params) {
    for (auto _ : state) {
        char *signedText = getSignedString(params.c_str());
        if (signedText == nullptr) {
            state.SkipWithError("getSignedString returned NULL");
            // After SkipWithError the loop must be left explicitly; going on would use the null
            // result.
            break;
        }
        benchmark::DoNotOptimize(signedText);
        free(signedText);
    }
}

void BM_SignTypicalRequest(benchmark::State &state) { signLoop(state, kTypicalRequest); }

void BM_EncodeTypicalCanonicalLength(benchmark::State &state) {
    // The typical request is 118 bytes and every pair is complete, so joining keeps that length
    // and the text is 118 + 28 = 146 bytes.
    const std::string text(canonicalLength(kTypicalRequest), 'a');
    char out[33] = {0};
    for (auto _ : state) {
        pakri_md5_encode(text.c_str(), out);
        benchmark::DoNotOptimize(out);
    }
}

BENCHMARK(BM_SignTypicalRequest);
BENCHMARK(BM_EncodeTypicalCanonicalLength);

RUXO_COMPARE("sign typical / encode same length", "BM_SignTypicalRequest",
             "BM_EncodeTypicalCanonicalLength",
             "getSignedString time / pakri_md5_encode time");

// Parameter strings of `count` pairs, shuffled, with keys that are all
// distinct, all one key, or drawn from a small set.
enum class Keys { kDistinct, kOneRepeated, kSmallSet };

std::string manyPairs(Keys keys, size_t count) {
    static const char *const kSmallSet[] = {"IMSI", "IMEI", "PLMN", "TYPE",
                                            "PROD", "PMOD", "CTYPE", "ITYPE"};
    // The seed depends only on the arguments (6000 for 2,000 distinct keys), so repeated runs sign
    // the same input.
    std::mt19937 rng(static_cast<unsigned>(count) * 3 + static_cast<unsigned>(keys));
    std::vector<size_t> order(count);
    for (size_t i = 0; i < count; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    std::string params;
    for (size_t i = 0; i < count; ++i) {
        if (i != 0) params += '&';
        switch (keys) {
            // Adding 100000 keeps every key at six digits for the sizes used (K100000 to K131999),
            // so byte order equals numeric order.
            case Keys::kDistinct: params += "K" + std::to_string(100000 + order[i]); break;
            // Equal keys never compare greater, so ordering leaves these pairs as they are.
            case Keys::kOneRepeated: params += "KEY"; break;
            case Keys::kSmallSet: params += kSmallSet[rng() % 8]; break;
        }
        // 1000003 is prime, so values stay distinct for these sizes (1 gives 7919, 127 gives 5710)
        // and pairs with equal keys still differ.
        params += '=' + std::to_string(order[i] * 7919 % 1000003);
    }
    return params;
}

template <Keys kKeys>
void BM_SignPairs(benchmark::State &state) {
    // Built before the loop, so generating the input is not timed.
    const std::string params = manyPairs(kKeys, static_cast<size_t>(state.range(0)));
    signLoop(state, params);
}

BENCHMARK_TEMPLATE(BM_SignPairs, Keys::kDistinct)->Name("BM_SignDistinctKeys")->Arg(2000)->Arg(32000);
BENCHMARK_TEMPLATE(BM_SignPairs, Keys::kOneRepeated)
    ->Name("BM_SignOneRepeatedKey")
    ->Arg(2000)
    ->Arg(32000);
BENCHMARK_TEMPLATE(BM_SignPairs, Keys::kSmallSet)->Name("BM_SignSmallKeySet")->Arg(2000)->Arg(32000);

// 16 times the pairs, times log 32,000 / log 2,000 (about 1.36), gives about 22; quadratic growth
// would give 256.
const char kGrowth[] = "time at 32,000 pairs / time at 2,000 (n log n: ~22)";
RUXO_COMPARE("sign 32k/2k distinct keys", "BM_SignDistinctKeys/32000", "BM_SignDistinctKeys/2000",
             kGrowth);
RUXO_COMPARE("sign 32k/2k one repeated key", "BM_SignOneRepeatedKey/32000",
             "BM_SignOneRepeatedKey/2000", kGrowth);
RUXO_COMPARE("sign 32k/2k small key set", "BM_SignSmallKeySet/32000", "BM_SignSmallKeySet/2000",
             kGrowth);

}  // namespace
