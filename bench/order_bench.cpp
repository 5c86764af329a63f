// Where the sorting path of the pair ordering starts to beat the exchange
// procedure: both on the same short arrays of request-like keys. Links the
// library's internal code (the static archive).
#include <benchmark/benchmark.h>

#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "bench/side_by_side.h"
#include "params/pairs.h"

namespace {

// `count` pairs with distinct request-like keys in shuffled order.
std::vector<std::string> shuffledKeys(size_t count) {
    static const char *const kNames[] = {"IMSI", "RIMSI", "PMOD", "IMEI", "PROD", "PRON",
                                         "TYPE", "CTYPE", "ITYPE", "PLMN"};
    std::vector<std::string> keys;
    for (size_t i = 0; i < count; ++i) {
        keys.push_back(std::string(kNames[i % 10]) + (i < 10 ? "" : std::to_string(i / 10)));
    }
    std::mt19937 rng(static_cast<unsigned>(count));
    std::shuffle(keys.begin(), keys.end(), rng);
    return keys;
}

template <bool kSorting>
void BM_Order(benchmark::State &state) {
    const std::vector<std::string> keys = shuffledKeys(static_cast<size_t>(state.range(0)));
    std::vector<Kv> original;
    for (const std::string &k : keys) original.push_back(Kv{k.c_str(), "1"});
    std::vector<Kv> pairs(original.size());
    for (auto _ : state) {
        memcpy(pairs.data(), original.data(), original.size() * sizeof(Kv));
        if (kSorting) {
            if (!ruxo::params::orderPairsBySorting(pairs.data(), pairs.size())) {
                state.SkipWithError("out of memory");
                break;
            }
        } else {
            ruxo::params::orderPairsByExchange(pairs.data(), pairs.size());
        }
        benchmark::DoNotOptimize(pairs.data());
    }
}

#define RUXO_ORDER_SIZES ->Arg(4)->Arg(6)->Arg(8)->Arg(10)->Arg(12)->Arg(16)->Arg(24)->Arg(32)
BENCHMARK_TEMPLATE(BM_Order, false)->Name("BM_OrderByExchange") RUXO_ORDER_SIZES;
BENCHMARK_TEMPLATE(BM_Order, true)->Name("BM_OrderBySorting") RUXO_ORDER_SIZES;

const char kMeaning[] = "exchange time / sorting time (above 1: sorting faster)";
RUXO_COMPARE("order 4 pairs", "BM_OrderByExchange/4", "BM_OrderBySorting/4", kMeaning);
RUXO_COMPARE("order 8 pairs", "BM_OrderByExchange/8", "BM_OrderBySorting/8", kMeaning);
RUXO_COMPARE("order 6 pairs", "BM_OrderByExchange/6", "BM_OrderBySorting/6", kMeaning);
RUXO_COMPARE("order 10 pairs", "BM_OrderByExchange/10", "BM_OrderBySorting/10", kMeaning);
RUXO_COMPARE("order 12 pairs", "BM_OrderByExchange/12", "BM_OrderBySorting/12", kMeaning);
RUXO_COMPARE("order 16 pairs", "BM_OrderByExchange/16", "BM_OrderBySorting/16", kMeaning);
RUXO_COMPARE("order 24 pairs", "BM_OrderByExchange/24", "BM_OrderBySorting/24", kMeaning);
RUXO_COMPARE("order 32 pairs", "BM_OrderByExchange/32", "BM_OrderBySorting/32", kMeaning);

}  // namespace
