// The message the MD5 benchmarks digest.
#ifndef RUXO_BENCH_MESSAGE_H
#define RUXO_BENCH_MESSAGE_H

#include <stddef.h>

#include <vector>

namespace ruxo_bench {

// At least len bytes of a fixed pattern (byte i is i * 131 + 7), the same in
// every benchmark and every run. The vector only grows, so what an earlier
// call returned stays valid.
inline const std::vector<unsigned char> &message(size_t len) {
    static std::vector<unsigned char> bytes;
    if (bytes.size() < len) {
        bytes.resize(len);
        for (size_t i = 0; i < len; ++i) bytes[i] = static_cast<unsigned char>(i * 131 + 7);
    }
    return bytes;
}

}  // namespace ruxo_bench

#endif
