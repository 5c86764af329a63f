// The side-by-side harness: runs every registered comparison in alternating
// rounds in this one process and prints the median ratio of each.
//
//   ruxo-bench [--rounds=N] [--compare=REGEX] [--verbose] [benchmark flags]
//
// --rounds     number of rounds (default 15); each round times both sides.
// --compare    only the comparisons whose name matches REGEX.
// --verbose    also print every single Google Benchmark run.
// Google Benchmark's own flags pass through; --benchmark_min_time (seconds
// per side per round) defaults to 0.05 here.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "bench/side_by_side.h"

namespace ruxo_bench {
namespace {

std::vector<Comparison> &registry() {
    // Comparisons are added by static initialisers in other translation units, whose order
    // relative to this one is not fixed. A function-local static is constructed on first use, so
    // it exists whichever of them runs first.
    static std::vector<Comparison> comparisons;
    return comparisons;
}

// Keeps the time per iteration (seconds, wall clock) of the latest run of
// each benchmark; prints the machine context once.
class CollectingReporter : public benchmark::BenchmarkReporter {
public:
    explicit CollectingReporter(bool verbose) : verbose_(verbose) {}

    bool ReportContext(const Context &context) override {
        // Every RunSpecifiedBenchmarks call reports the context again, twice per comparison and
        // round, hence the flag.
        if (!contextPrinted_) {
            PrintBasicContext(&std::cout, context);
            contextPrinted_ = true;
        }
        return true;
    }

    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            // Aggregates such as a mean over repetitions are passed over; with repetitions, the
            // last single run is the one kept.
            if (run.run_type != Run::RT_Iteration) continue;
            if (run.error_occurred) {
                std::cerr << run.benchmark_name() << ": " << run.error_message << "\n";
                // No time is stored for a failed run, so take() finds none unless another
                // repetition succeeded. The flag is never cleared and makes the exit status 1 even
                // then.
                failed_ = true;
                continue;
            }
            // The accumulated time covers all iterations: 0.05 s over 1,000,000 iterations is 5e-8
            // s, printed as 50.0 ns.
            const double perIteration =
                run.real_accumulated_time / static_cast<double>(run.iterations);
            seconds_[run.benchmark_name()] = perIteration;
            if (verbose_) {
                printf("  %-48s %12.1f ns  (%lld iterations)\n", run.benchmark_name().c_str(),
                       perIteration * 1e9, static_cast<long long>(run.iterations));
            }
        }
    }

    // The latest time of `name`, or a negative value when it never ran.
    double take(const std::string &name) {
        auto it = seconds_.find(name);
        if (it == seconds_.end()) return -1;
        const double t = it->second;
        // Erasing the entry keeps a time from an earlier round from passing as this round's when a
        // benchmark stops producing one.
        seconds_.erase(it);
        return t;
    }

    bool failed() const { return failed_; }

private:
    bool verbose_;
    bool contextPrinted_ = false;
    bool failed_ = false;
    std::map<std::string, double> seconds_;
};

std::string exactly(const std::string &name) {
    std::string out = "^";
    for (char c : name) {
        if (strchr("\\^$.|?*+()[]{}", c) != nullptr) out += '\\';
        out += c;
    }
    return out + "$";
}

// Sorts its own copy, leaving the caller's values in round order. An even count averages the
// middle two: 1.0, 1.2, 1.4, 2.0 gives 1.3. The input must not be empty, which holds in main
// because at least one round runs.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

bool addComparison(const Comparison &c) {
    registry().push_back(c);
    // The value only gives RUXO_COMPARE something to initialise its static constant with.
    return true;
}

}  // namespace ruxo_bench

int main(int argc, char **argv) {
    using namespace ruxo_bench;
    int rounds = 15;
    std::string compare = ".*";
    bool verbose = false;
    bool minTimeGiven = false;

    std::vector<char *> args;
    args.push_back(argv[0]);
    for (int i = 1; i < argc; ++i) {
        if (strncmp(argv[i], "--rounds=", 9) == 0) {
            rounds = atoi(argv[i] + 9);
        } else if (strncmp(argv[i], "--compare=", 10) == 0) {
            compare = argv[i] + 10;
        } else if (strcmp(argv[i], "--verbose") == 0) {
            verbose = true;
        } else {
            if (strncmp(argv[i], "--benchmark_min_time=", 21) == 0) minTimeGiven = true;
            args.push_back(argv[i]);
        }
    }
    // A writable array with static storage, because Initialize takes non-const char pointers.
    static char defaultMinTime[] = "--benchmark_min_time=0.05";
    if (!minTimeGiven) args.push_back(defaultMinTime);
    // Counted before the terminating null pointer is added, as argc does not include it.
    // Initialize then removes the flags it knows and lowers the count, so what remains is
    // unrecognised.
    int benchArgc = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&benchArgc, args.data());
    if (benchmark::ReportUnrecognizedArguments(benchArgc, args.data())) return 2;
    // atoi gives 0 for text that is not a number, which therefore means one round.
    if (rounds < 1) rounds = 1;

    const std::regex selected(compare);
    std::vector<const Comparison *> chosen;
    for (const Comparison &c : registry()) {
        // The search matches anywhere in the name, so md5 selects "md5 64 B". The stored pointers
        // stay valid because nothing is registered once main runs.
        if (std::regex_search(c.name, selected)) chosen.push_back(&c);
    }
    if (chosen.empty()) {
        std::cerr << "no comparison matches '" << compare << "'\n";
        return 2;
    }

    CollectingReporter reporter(verbose);
    std::vector<std::vector<double>> ratios(chosen.size());
    // Rounds form the outer loop, so the samples of one comparison are spread over the whole run
    // and a short slow spell touches few of them.
    for (int round = 0; round < rounds; ++round) {
        for (size_t k = 0; k < chosen.size(); ++k) {
            const Comparison &c = *chosen[k];
            const bool numeratorFirst = round % 2 == 0;
            const std::string &first = numeratorFirst ? c.numerator : c.denominator;
            const std::string &second = numeratorFirst ? c.denominator : c.numerator;
            benchmark::RunSpecifiedBenchmarks(&reporter, exactly(first));
            benchmark::RunSpecifiedBenchmarks(&reporter, exactly(second));
            // Both times are taken after both runs, whichever went first. As take() removes the
            // entry, the two names of a comparison must differ.
            const double num = reporter.take(c.numerator);
            const double den = reporter.take(c.denominator);
            // Also keeps a zero time out of the division. One missing side ends the program before
            // the table is printed.
            if (num <= 0 || den <= 0) {
                std::cerr << c.name << ": benchmark '" << (num <= 0 ? c.numerator : c.denominator)
                          << "' did not run\n";
                return 1;
            }
            // Dividing within the round cancels a slowdown that hits both sides: 100 / 50 ns and
            // 200 / 100 ns both give 2.
            ratios[k].push_back(num / den);
        }
    }

    printf("\n%-34s %8s %8s %8s  %s (%d rounds)\n", "comparison", "median", "min", "max",
           "ratio", rounds);
    for (size_t k = 0; k < chosen.size(); ++k) {
        const std::vector<double> &r = ratios[k];
        printf("%-34s %7.2fx %7.2fx %7.2fx  %s\n", chosen[k]->name.c_str(), median(r),
               *std::min_element(r.begin(), r.end()), *std::max_element(r.begin(), r.end()),
               chosen[k]->meaning.c_str());
    }
    return reporter.failed() ? 1 : 0;
}
