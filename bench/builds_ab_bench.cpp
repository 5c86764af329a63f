// Two builds of the library side by side in one process: e.g. the GCC and
// the Clang build, or a build before and after a change.
//
//   RUXO_LIB_A=path/to/libruxo_core.so RUXO_LIB_B=path/to/other/libruxo_core.so \
//     ruxo-builds-bench [--rounds=N] [--compare=REGEX] ...
//
// Each library is loaded with dlopen from its own path, RTLD_LOCAL, so the
// two sets of symbols stay apart; every comparison is time with build A /
// time with build B of the same call on the same input. A library that
// cannot be loaded fails the run.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "bench/message.h"
#include "bench/side_by_side.h"
#include "include/ruxo_core.h"
#include "jni/self_test.h"

namespace {

// The exported functions the comparisons call, looked up in one build.
struct Build {
    char *(*getSignedString)(const char *);
    void (*md5Init)(MD5_CTX *);
    void (*md5Update)(MD5_CTX *, const unsigned char *, unsigned int);
    void (*md5Final)(unsigned char[16], MD5_CTX *);
};

template <typename F>
void lookUp(void *library, const char *name, F &f) {
    f = reinterpret_cast<F>(dlsym(library, name));
    if (f == nullptr) {
        fprintf(stderr, "ruxo-builds-bench: %s: %s\n", name, dlerror());
        exit(2);
    }
}

Build load(const char *variable) {
    const char *path = getenv(variable);
    if (path == nullptr || *path == '\0') {
        fprintf(stderr, "ruxo-builds-bench: set %s to the path of a libruxo_core.so\n", variable);
        exit(2);
    }
    void *library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        fprintf(stderr, "ruxo-builds-bench: %s\n", dlerror());
        exit(2);
    }
    Build b;
    lookUp(library, "getSignedString", b.getSignedString);
    lookUp(library, "MD5Init", b.md5Init);
    lookUp(library, "MD5Update", b.md5Update);
    lookUp(library, "MD5Final", b.md5Final);
    return b;
}

const Build &buildA() {
    static const Build b = load("RUXO_LIB_A");
    return b;
}
const Build &buildB() {
    static const Build b = load("RUXO_LIB_B");
    return b;
}

void digestLoop(benchmark::State &state, const Build &b) {
    const size_t len = static_cast<size_t>(state.range(0));
    const unsigned char *data = ruxo_bench::message(len).data();
    unsigned char digest[16];
    for (auto _ : state) {
        MD5_CTX ctx;
        b.md5Init(&ctx);
        b.md5Update(&ctx, data, static_cast<unsigned int>(len));
        b.md5Final(digest, &ctx);
        benchmark::DoNotOptimize(digest);
    }
}

// The requests signed: the typical one (the self-test's sample, a plain
// request), the same with two repeated keys (ordered through spans), and
// 2,000 shuffled pairs.
const std::string &request(int shape) {
    static const std::string typical = ruxo::selftest::kSampleParams;
    static const std::string repeated = typical + "&IMSI=1&PMOD=2";
    static const std::string many = [] {
        std::string r;
        for (int i = 0; i < 2000; ++i) {
            if (i != 0) r += '&';
            r += "K" + std::to_string(100000 + i * 7919 % 100000) + "=" + std::to_string(i);
        }
        return r;
    }();
    return shape == 0 ? typical : shape == 1 ? repeated : many;
}

void signLoop(benchmark::State &state, const Build &b) {
    const std::string &params = request(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        char *signedText = b.getSignedString(params.c_str());
        if (signedText == nullptr) {
            state.SkipWithError("getSignedString returned NULL");
            break;
        }
        benchmark::DoNotOptimize(signedText);
        free(signedText);
    }
}

void BM_DigestA(benchmark::State &state) { digestLoop(state, buildA()); }
void BM_DigestB(benchmark::State &state) { digestLoop(state, buildB()); }
void BM_SignA(benchmark::State &state) { signLoop(state, buildA()); }
void BM_SignB(benchmark::State &state) { signLoop(state, buildB()); }

BENCHMARK(BM_DigestA)->Arg(64)->Arg(16 << 10)->Arg(1 << 20);
BENCHMARK(BM_DigestB)->Arg(64)->Arg(16 << 10)->Arg(1 << 20);
BENCHMARK(BM_SignA)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_SignB)->Arg(0)->Arg(1)->Arg(2);

const char kAOverB[] = "build A time / build B time (above 1: B faster)";
RUXO_COMPARE("md5 64 B", "BM_DigestA/64", "BM_DigestB/64", kAOverB);
RUXO_COMPARE("md5 16 KiB", "BM_DigestA/16384", "BM_DigestB/16384", kAOverB);
RUXO_COMPARE("md5 1 MiB", "BM_DigestA/1048576", "BM_DigestB/1048576", kAOverB);
RUXO_COMPARE("sign typical", "BM_SignA/0", "BM_SignB/0", kAOverB);
RUXO_COMPARE("sign typical, repeated keys", "BM_SignA/1", "BM_SignB/1", kAOverB);
RUXO_COMPARE("sign 2,000 pairs", "BM_SignA/2", "BM_SignB/2", kAOverB);

}  // namespace
