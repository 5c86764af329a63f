#include "jni/self_test.h"

#include <stdio.h>
#include <string.h>

#include "common/heap_buffer.h"
#include "signing/builtin_key.h"

namespace ruxo {
namespace selftest {

int printSignedSamples() {
    char sample[sizeof kSampleParams];
    memcpy(sample, kSampleParams, sizeof sample);

    int lastPrinted = 0;
    for (int i = 1; i <= kSampleRounds; ++i) {
        HeapBuffer<char> signedText(signing::signParams(sample));
        if (!signedText) {
            fflush(stdout);
            fprintf(stderr, "ruxo_core self-test: out of memory in round %d\n", i);
            return -1;
        }
        lastPrinted = printf("[%d]=%s\n", i, signedText.get());
    }
    // A loader that calls this entry may leave without flushing C stdio.
    fflush(stdout);
    return lastPrinted;
}

}  // namespace selftest
}  // namespace ruxo
