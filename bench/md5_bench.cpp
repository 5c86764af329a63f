// The library's MD5 (through its exported interface) against libcrypto's.
#include <benchmark/benchmark.h>

#include "bench/message.h"
#include "bench/openssl_md5.h"
#include "bench/side_by_side.h"
#include "include/ruxo_core.h"

namespace {

// Digests a message of state.range(0) bytes with `md5` in every iteration.
template <typename Md5>
void digestLoop(benchmark::State &state, Md5 md5) {
    const size_t len = static_cast<size_t>(state.range(0));
    // The pointer is taken once, before timing starts, and stays usable because nothing in the
    // loop asks for a longer message. The vector may be larger than this run needs: after a 1 MiB
    // run, the 64-byte case gets the same buffer, so len and not the vector's size must bound the
    // digest.
    const unsigned char *data = ruxo_bench::message(len).data();
    unsigned char digest[16];
    for (auto _ : state) {
        md5(data, len, digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * len));
}

void BM_RuxoMd5(benchmark::State &state) {
    digestLoop(state, [](const unsigned char *data, size_t len, unsigned char *digest) {
        MD5_CTX ctx;
        MD5Init(&ctx);
        // MD5Update takes an unsigned int length, so the size is narrowed here; the largest size
        // registered below, 1 << 20, fits.
        MD5Update(&ctx, data, static_cast<unsigned int>(len));
        MD5Final(digest, &ctx);
    });
}

void BM_OpenSslMd5(benchmark::State &state) { digestLoop(state, ruxo_bench::opensslMd5); }

void BM_OpenSslEvpMd5(benchmark::State &state) { digestLoop(state, ruxo_bench::opensslEvpMd5); }

// Each Arg becomes a name suffix in decimal: 16 << 10 is run as BM_RuxoMd5/16384, which the
// comparisons below must spell exactly.
BENCHMARK(BM_RuxoMd5)->Arg(64)->Arg(16 << 10)->Arg(1 << 20);
BENCHMARK(BM_OpenSslMd5)->Arg(64)->Arg(16 << 10)->Arg(1 << 20);
BENCHMARK(BM_OpenSslEvpMd5)->Arg(64)->Arg(16 << 10);

const char kSpeed[] = "OpenSSL time / ruxo time (above 1: ruxo faster)";
RUXO_COMPARE("md5 64 B vs MD5()", "BM_OpenSslMd5/64", "BM_RuxoMd5/64", kSpeed);
RUXO_COMPARE("md5 16 KiB vs MD5()", "BM_OpenSslMd5/16384", "BM_RuxoMd5/16384", kSpeed);
RUXO_COMPARE("md5 1 MiB vs MD5()", "BM_OpenSslMd5/1048576", "BM_RuxoMd5/1048576", kSpeed);
RUXO_COMPARE("md5 64 B vs EVP", "BM_OpenSslEvpMd5/64", "BM_RuxoMd5/64", kSpeed);
RUXO_COMPARE("md5 16 KiB vs EVP", "BM_OpenSslEvpMd5/16384", "BM_RuxoMd5/16384", kSpeed);

}  // namespace
