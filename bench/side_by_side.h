// Side-by-side comparisons on top of Google Benchmark.
//
// A comparison names two registered benchmarks, a numerator and a
// denominator. The harness (side_by_side_main.cpp) runs them in the same
// process in alternating rounds (numerator first in even rounds,
// denominator first in odd ones) and reports, per comparison, the median over
// the rounds of time(numerator) / time(denominator). A ratio against a peer
// measured moments apart on the same machine is what these numbers mean; the
// absolute times of a shared, noisy machine are not.
#ifndef RUXO_BENCH_SIDE_BY_SIDE_H
#define RUXO_BENCH_SIDE_BY_SIDE_H

#include <string>

namespace ruxo_bench {

struct Comparison {
    std::string name;         // shown in the report and matched by --compare=
    std::string numerator;    // exact Google Benchmark name
    std::string denominator;  // exact Google Benchmark name
    std::string meaning;      // what the ratio says, e.g. "OpenSSL time / ruxo time"
};

// Registers a comparison; call from a static initialiser (see RUXO_COMPARE).
bool addComparison(const Comparison &c);

}  // namespace ruxo_bench

#define RUXO_BENCH_CONCAT2(a, b) a##b
#define RUXO_BENCH_CONCAT(a, b) RUXO_BENCH_CONCAT2(a, b)
#define RUXO_COMPARE(...)                                                        \
    static const bool RUXO_BENCH_CONCAT(ruxo_comparison_, __LINE__) =            \
        ::ruxo_bench::addComparison(::ruxo_bench::Comparison{__VA_ARGS__})

#endif
