// Large requests: getSignedString on 64-70 MiB parameter strings of hostile
// shapes, each in a fresh process, against pakri_md5_encode of a text of the
// same length, and the peak memory the signing call adds.
//
//   ruxo-large-bench [--rounds=N] [--scale=F] [--shape=NAME]...
//
// --scale builds every shape at F times its size (default 1), for smoke runs.
// Without --shape every shape is run, each in a child process of its own
// (this program again, with --child=NAME), so that no shape inherits another
// one's heap. A child builds its request and a same-length text, then, in N
// alternating rounds (signing first in even rounds, digesting first in odd
// ones), times one call of each and takes the ratio. It reports the median
// ratio, and the peak resident memory that one signing call added, over the
// request's length: the peak (VmHWM) is reset to the current resident size
// just before the first call (/proc/self/clear_refs) and read after it.
#include <errno.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "include/ruxo_core.h"

namespace {

struct Shape {
    const char *name;
    const char *what;
    std::string (*build)();
};

constexpr size_t kMiB = size_t{1} << 20;
double gScale = 1;

size_t scaled(size_t count) {
    const double n = static_cast<double>(count) * gScale;
    return n < 2 ? 2 : static_cast<size_t>(n);
}

// 2,590 keys (2,590 squared pairs): the rounds shape and the distinct shape
// hold as many pairs, so their strings are of the same length (about
// 70 MiB). Scaled, both keep the square.
size_t roundKeys() {
    const double keys = 2590 * sqrt(gScale);
    return keys < 2 ? 2 : static_cast<size_t>(keys);
}

void appendSevenDigitKey(std::string &out, size_t k) {
    char key[16];
    snprintf(key, sizeof key, "k%07zu=1", k);
    out += key;
}

// "a=1" 16 Mi times: 64 MiB, one key, already in order.
std::string oneRepeatedKey() {
    const size_t pairs = scaled(16 * kMiB);
    std::string s;
    s.reserve(pairs * 4);
    for (size_t i = 0; i < pairs; ++i) s += i == 0 ? "a=1" : "&a=1";
    return s;
}

// 2,590^2 distinct keys k0000000=1 .. in shuffled order.
std::string distinctKeys() {
    const size_t pairs = roundKeys() * roundKeys();
    std::vector<uint32_t> order(pairs);
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
    std::mt19937_64 rng(20261223);
    std::shuffle(order.begin(), order.end(), rng);
    std::string s;
    s.reserve(pairs * 11);
    for (size_t i = 0; i < order.size(); ++i) {
        if (i != 0) s += '&';
        appendSevenDigitKey(s, order[i]);
    }
    return s;
}

// 2,590 keys, each 2,590 times: round after round of all keys in descending
// order. Every repeat of a key has all smaller keys between it and the next,
// which makes the exchange procedure's rotations as long as they get.
std::string descendingRounds() {
    const size_t keys = roundKeys();
    std::string s;
    s.reserve(keys * keys * 11);
    for (size_t round = 0; round < keys; ++round) {
        for (size_t k = keys; k-- > 0;) {
            if (!s.empty()) s += '&';
            appendSevenDigitKey(s, k);
        }
    }
    return s;
}

// "a&" 32 Mi times: 64 MiB of bare keys, the most pairs a request can hold.
std::string bareKeys() {
    const size_t pairs = scaled(32 * kMiB);
    std::string s;
    s.reserve(pairs * 2);
    for (size_t i = 0; i < pairs; ++i) s += "a&";
    return s;
}

const Shape kShapes[] = {
    {"one-key", "\"a=1\" 16 Mi times (64 MiB)", oneRepeatedKey},
    {"distinct", "6.7 M distinct keys k%07d=1, shuffled (70 MiB)", distinctKeys},
    {"rounds", "2,590 keys x 2,590, rounds of descending order (70 MiB)", descendingRounds},
    {"bare", "\"a&\" 32 Mi times (64 MiB)", bareKeys},
};

double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The process's peak resident size in bytes (VmHWM), or 0 when unknown.
size_t peakResident() {
    FILE *f = fopen("/proc/self/status", "r");
    if (f == nullptr) return 0;
    char line[256];
    size_t kib = 0;
    while (fgets(line, sizeof line, f) != nullptr) {
        if (sscanf(line, "VmHWM: %zu kB", &kib) == 1) break;
    }
    fclose(f);
    return kib * 1024;
}

// Sets the peak to the current resident size; false where unsupported.
bool resetPeakResident() {
    FILE *f = fopen("/proc/self/clear_refs", "w");
    if (f == nullptr) return false;
    const bool ok = fputs("5", f) >= 0;
    return fclose(f) == 0 && ok;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One shape, in this process. Prints one result line:
//   NAME ratio MEDIAN MIN MAX memory PEAK_OVER_LENGTH sign-seconds S digest-seconds D
int runShape(const Shape &shape, int rounds) {
    const std::string params = shape.build();
    const std::string text(params.size(), 'a');
    char hex[33] = {0};

    if (!resetPeakResident()) {
        fprintf(stderr, "%s: cannot reset the peak resident size\n", shape.name);
        return 1;
    }
    const size_t before = peakResident();
    char *first = getSignedString(params.c_str());
    const size_t peak = peakResident();
    if (first == nullptr) {
        fprintf(stderr, "%s: getSignedString returned NULL\n", shape.name);
        return 1;
    }
    const std::string expected(first);
    free(first);

    std::vector<double> ratios, signTimes, digestTimes;
    for (int round = 0; round < rounds; ++round) {
        double sign = 0, digest = 0;
        for (int side = 0; side < 2; ++side) {
            if ((side == 0) == (round % 2 == 0)) {
                const double start = now();
                char *signedText = getSignedString(params.c_str());
                sign = now() - start;
                if (signedText == nullptr || expected != signedText) {
                    fprintf(stderr, "%s: signing gave %s\n", shape.name,
                            signedText == nullptr ? "NULL" : "another string");
                    return 1;
                }
                free(signedText);
            } else {
                const double start = now();
                pakri_md5_encode(text.c_str(), hex);
                digest = now() - start;
            }
        }
        ratios.push_back(sign / digest);
        signTimes.push_back(sign);
        digestTimes.push_back(digest);
    }
    printf("%s ratio %.2f %.2f %.2f memory %.2f sign-seconds %.3f digest-seconds %.3f\n",
           shape.name, median(ratios), *std::min_element(ratios.begin(), ratios.end()),
           *std::max_element(ratios.begin(), ratios.end()),
           static_cast<double>(peak - before) / static_cast<double>(params.size()),
           median(signTimes), median(digestTimes));
    return 0;
}

const Shape *findShape(const char *name) {
    for (const Shape &s : kShapes) {
        if (strcmp(s.name, name) == 0) return &s;
    }
    return nullptr;
}

struct Result {
    const Shape *shape;
    double ratio = 0, low = 0, high = 0, memory = 0, sign = 0, digest = 0;
    bool ok = false;
};

// Runs `self --child=NAME --rounds=N --scale=F` and parses its result line.
Result runChild(const char *self, const Shape &shape, int rounds) {
    Result r;
    r.shape = &shape;
    int out[2];
    if (pipe(out) != 0) return r;
    const pid_t pid = fork();
    if (pid < 0) return r;
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        const std::string child = std::string("--child=") + shape.name;
        const std::string roundsArg = "--rounds=" + std::to_string(rounds);
        char scaleArg[64];
        snprintf(scaleArg, sizeof scaleArg, "--scale=%.17g", gScale);
        execl(self, self, child.c_str(), roundsArg.c_str(), scaleArg, static_cast<char *>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string line;
    char buf[512];
    ssize_t got;
    while ((got = read(out[0], buf, sizeof buf)) > 0 || (got < 0 && errno == EINTR)) {
        if (got > 0) line.append(buf, static_cast<size_t>(got));
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    char name[64];
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
        sscanf(line.c_str(), "%63s ratio %lf %lf %lf memory %lf sign-seconds %lf digest-seconds %lf",
               name, &r.ratio, &r.low, &r.high, &r.memory, &r.sign, &r.digest) == 7) {
        r.ok = true;
    }
    return r;
}

}  // namespace

int main(int argc, char **argv) {
    int rounds = 5;
    const char *child = nullptr;
    std::vector<const Shape *> chosen;
    for (int i = 1; i < argc; ++i) {
        if (strncmp(argv[i], "--rounds=", 9) == 0) {
            rounds = std::max(1, atoi(argv[i] + 9));
        } else if (strncmp(argv[i], "--scale=", 8) == 0 && atof(argv[i] + 8) > 0) {
            gScale = atof(argv[i] + 8);
        } else if (strncmp(argv[i], "--child=", 8) == 0) {
            child = argv[i] + 8;
        } else if (strncmp(argv[i], "--shape=", 8) == 0 && findShape(argv[i] + 8) != nullptr) {
            chosen.push_back(findShape(argv[i] + 8));
        } else {
            fprintf(stderr, "usage: %s [--rounds=N] [--scale=F] [--shape=NAME]...\nshapes:", argv[0]);
            for (const Shape &s : kShapes) fprintf(stderr, " %s", s.name);
            fprintf(stderr, "\n");
            return 2;
        }
    }
    if (child != nullptr) {
        const Shape *shape = findShape(child);
        return shape == nullptr ? 2 : runShape(*shape, rounds);
    }
    if (chosen.empty()) {
        for (const Shape &s : kShapes) chosen.push_back(&s);
    }

    printf("%-9s %8s %8s %8s %9s %9s %10s  %s (%d rounds, each shape in its own process%s)\n",
           "shape", "median", "min", "max", "memory", "sign s", "digest s", "request", rounds,
           gScale == 1 ? "" : ", scaled");
    std::vector<Result> results;
    bool failed = false;
    for (const Shape *shape : chosen) {
        const Result r = runChild("/proc/self/exe", *shape, rounds);
        if (!r.ok) {
            fprintf(stderr, "%s: the child process failed\n", shape->name);
            failed = true;
            continue;
        }
        printf("%-9s %7.2fx %7.2fx %7.2fx %8.2fx %9.3f %10.3f  %s\n", shape->name, r.ratio, r.low,
               r.high, r.memory, r.sign, r.digest, shape->what);
        results.push_back(r);
    }
    printf("ratio: signing time / pakri_md5_encode time of a text of the same length; memory:\n"
           "peak resident bytes one signing call adds / request length\n");
    const Result *rounds_ = nullptr, *distinct = nullptr;
    for (const Result &r : results) {
        if (strcmp(r.shape->name, "rounds") == 0) rounds_ = &r;
        if (strcmp(r.shape->name, "distinct") == 0) distinct = &r;
    }
    if (rounds_ != nullptr && distinct != nullptr) {
        printf("rounds / distinct (same length): %.2fx\n", rounds_->ratio / distinct->ratio);
    }
    return failed ? 1 : 0;
}
