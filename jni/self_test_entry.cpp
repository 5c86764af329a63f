// The exported self-test entry: a thin shell over printSignedSamples.
#define RUXO_CORE_DECLARE_SELF_TEST
#include "include/ruxo_core.h"
#include "jni/self_test.h"

int main(void) { return ruxo::selftest::printSignedSamples(); }
