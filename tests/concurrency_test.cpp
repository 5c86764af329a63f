// Signing from many threads at once: every call works on its own buffers,
// so every thread gets exactly what one thread alone gets. Under
// ThreadSanitizer this also shows that no call touches shared state.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "include/ruxo_core.h"
#include "tests/support/reference_model.h"
#include "tests/support/test_key.h"

namespace {

constexpr int kThreads = 16;
constexpr int kRounds = 40;

TEST(Concurrency, SixteenThreadsSignAtOnceAndAgree) {
    // Inputs shared by all threads, and expected values computed beforehand
    // by the literal model with libcrypto.
    std::vector<std::string> inputs = {"", "b=2&a=1", "IMSI=1&IMEI=2&", "k=1&k=3&k=2&a", "a=1&&"};
    for (int i = 0; i < 20; ++i) {
        std::string s;
        for (int j = 0; j <= i; ++j) s += "p" + std::to_string((j * 13 + i) % 7) + "=" + std::to_string(j) + "&";
        inputs.push_back(s);
    }
    std::vector<std::string> expected;
    for (const std::string &in : inputs) expected.push_back(ruxo_test::refSigned(in, ruxo_test::signingKey()));

    // results[t][r * inputs + i]: what thread t got for input i in round r.
    std::vector<std::vector<std::string>> results(kThreads);
    // A gate that lets all threads start signing together.
    std::mutex mutex;
    std::condition_variable gate;
    int waiting = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            {
                std::unique_lock<std::mutex> lock(mutex);
                if (++waiting == kThreads) gate.notify_all();
                gate.wait(lock, [&] { return waiting == kThreads; });
            }
            for (int r = 0; r < kRounds; ++r) {
                for (size_t i = 0; i < inputs.size(); ++i) {
                    // Each thread walks the inputs from a different start.
                    const std::string &in = inputs[(i + static_cast<size_t>(t)) % inputs.size()];
                    char *out = getSignedString(in.c_str());
                    results[t].push_back(out == nullptr ? "<null>" : out);
                    free(out);
                }
            }
        });
    }
    for (std::thread &th : threads) th.join();

    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(results[t].size(), kRounds * inputs.size());
        for (size_t k = 0; k < results[t].size(); ++k) {
            const size_t i = (k % inputs.size() + static_cast<size_t>(t)) % inputs.size();
            ASSERT_EQ(results[t][k], expected[i]) << "thread " << t << ", call " << k;
        }
    }
}

}  // namespace
