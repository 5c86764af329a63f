// The cut-overs of the pair ordering, measured on the library's internal
// functions (static archive): where sorting starts to beat the exchange
// procedure, and where the radix sort on 8-byte prefixes starts to beat
// merging. Both sides of each comparison order the same arrays of
// request-like keys.
#include <benchmark/benchmark.h>

#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "bench/side_by_side.h"
#include "params/pairs.h"

namespace {

using ruxo::params::SortMethod;

// `count` pairs with distinct request-like keys in shuffled order.
std::vector<std::string> shuffledKeys(size_t count) {
    static const char *const kNames[] = {"IMSI", "RIMSI", "PMOD", "IMEI", "PROD", "PRON",
                                         "TYPE", "CTYPE", "ITYPE", "PLMN"};
    std::vector<std::string> keys;
    for (size_t i = 0; i < count; ++i) {
        // i % 10 picks the name and i / 10 the suffix: i = 3 gives IMEI, i = 23 gives IMEI2. No
        // name ends in a digit, so no two values of i give the same key.
        keys.push_back(std::string(kNames[i % 10]) + (i < 10 ? "" : std::to_string(i / 10)));
    }
    // Seeding with the count makes the shuffle repeatable, so both sides of a comparison order the
    // same permutation.
    std::mt19937 rng(static_cast<unsigned>(count));
    std::shuffle(keys.begin(), keys.end(), rng);
    return keys;
}

enum class How { kExchange, kSorting, kMerge, kRadix };

template <How kHow>
void BM_Order(benchmark::State &state) {
    const std::vector<std::string> keys = shuffledKeys(static_cast<size_t>(state.range(0)));
    std::vector<Kv> original;
    // The pairs are built from pointers into the strings of keys, so keys must outlive the loop
    // and stay unchanged.
    for (const std::string &k : keys) original.push_back(Kv{k.c_str(), "1"});
    std::vector<Kv> pairs(original.size());
    for (auto _ : state) {
        // Ordering works in place, so each iteration first restores the shuffled input; without
        // this, all iterations after the first would order an already ordered array. The copy is
        // timed on both sides and pulls the ratio towards 1: with a copy of 10 ns, orderings of 90
        // and 40 ns show as 100 / 50 = 2.0, not 2.25.
        memcpy(pairs.data(), original.data(), original.size() * sizeof(Kv));
        // The exchange procedure reports no result here, so ok keeps this value for it; the
        // sorting calls can fail.
        bool ok = true;
        switch (kHow) {
            case How::kExchange: ruxo::params::orderPairsByExchange(pairs.data(), pairs.size()); break;
            case How::kSorting: ok = ruxo::params::orderPairsBySorting(pairs.data(), pairs.size()); break;
            case How::kMerge:
                ok = ruxo::params::orderPairsBySorting(pairs.data(), pairs.size(), SortMethod::kMerge);
                break;
            case How::kRadix:
                ok = ruxo::params::orderPairsBySorting(pairs.data(), pairs.size(), SortMethod::kRadix);
                break;
        }
        if (!ok) {
            // A run skipped with an error leaves no time in the harness's reporter, so the
            // comparison ends the program instead of giving a ratio from a partial run.
            state.SkipWithError("out of memory");
            break;
        }
        benchmark::DoNotOptimize(pairs.data());
    }
}

#define RUXO_SMALL_SIZES ->Arg(4)->Arg(6)->Arg(8)->Arg(10)->Arg(12)->Arg(16)->Arg(24)->Arg(32)
// Name replaces the templated default name, so that BM_OrderByExchange/4 and the like can be
// looked up by the comparisons. A size added to the list is only reported once a comparison names
// it too.
BENCHMARK_TEMPLATE(BM_Order, How::kExchange)->Name("BM_OrderByExchange") RUXO_SMALL_SIZES;
BENCHMARK_TEMPLATE(BM_Order, How::kSorting)->Name("BM_OrderBySorting") RUXO_SMALL_SIZES;

// The cut-over lies where the ratio crosses 1: 0.9 at 8 pairs and 1.1 at 10 would put it between
// those two sizes.
const char kMeaning[] = "exchange time / sorting time (above 1: sorting faster)";
RUXO_COMPARE("order 4 pairs", "BM_OrderByExchange/4", "BM_OrderBySorting/4", kMeaning);
RUXO_COMPARE("order 6 pairs", "BM_OrderByExchange/6", "BM_OrderBySorting/6", kMeaning);
RUXO_COMPARE("order 8 pairs", "BM_OrderByExchange/8", "BM_OrderBySorting/8", kMeaning);
RUXO_COMPARE("order 10 pairs", "BM_OrderByExchange/10", "BM_OrderBySorting/10", kMeaning);
RUXO_COMPARE("order 12 pairs", "BM_OrderByExchange/12", "BM_OrderBySorting/12", kMeaning);
RUXO_COMPARE("order 16 pairs", "BM_OrderByExchange/16", "BM_OrderBySorting/16", kMeaning);
RUXO_COMPARE("order 24 pairs", "BM_OrderByExchange/24", "BM_OrderBySorting/24", kMeaning);
RUXO_COMPARE("order 32 pairs", "BM_OrderByExchange/32", "BM_OrderBySorting/32", kMeaning);

#define RUXO_LARGE_SIZES ->Arg(256)->Arg(1024)->Arg(1536)->Arg(2048)->Arg(4096)->Arg(65536)
BENCHMARK_TEMPLATE(BM_Order, How::kMerge)->Name("BM_OrderByMerging") RUXO_LARGE_SIZES;
BENCHMARK_TEMPLATE(BM_Order, How::kRadix)->Name("BM_OrderByRadix") RUXO_LARGE_SIZES;

const char kRadixMeaning[] = "merging time / radix time (above 1: radix faster)";
RUXO_COMPARE("merge/radix 256 pairs", "BM_OrderByMerging/256", "BM_OrderByRadix/256", kRadixMeaning);
RUXO_COMPARE("merge/radix 1024 pairs", "BM_OrderByMerging/1024", "BM_OrderByRadix/1024", kRadixMeaning);
RUXO_COMPARE("merge/radix 1536 pairs", "BM_OrderByMerging/1536", "BM_OrderByRadix/1536", kRadixMeaning);
RUXO_COMPARE("merge/radix 2048 pairs", "BM_OrderByMerging/2048", "BM_OrderByRadix/2048", kRadixMeaning);
RUXO_COMPARE("merge/radix 4096 pairs", "BM_OrderByMerging/4096", "BM_OrderByRadix/4096", kRadixMeaning);
RUXO_COMPARE("merge/radix 65536 pairs", "BM_OrderByMerging/65536", "BM_OrderByRadix/65536", kRadixMeaning);

}  // namespace
