// The self-test: signs a fixed sample a hundred times and prints each result.
#ifndef RUXO_JNI_SELF_TEST_H
#define RUXO_JNI_SELF_TEST_H

namespace ruxo {
namespace selftest {

// The sample parameter string: ten pairs of a subscriber's request.
constexpr char kSampleParams[] =
    "IMSI=460001234567890&RIMSI=460001234567890&PMOD=1&IMEI=867530912345678&"
    "PROD=1&PRON=1&TYPE=1&CTYPE=1&ITYPE=1&PLMN=46000";
constexpr int kSampleRounds = 100;

// For i = 1 .. 100 signs a copy of the sample and prints "[i]=<signed>\n" to
// standard output. Returns what the last printf returned (the characters of
// the last line). When signing cannot obtain memory, the run stops there:
// nothing more goes to standard output, one line goes to standard error, and
// -1 is returned (a negative count, as printf reports an output error).
// Standard output is flushed before it returns, on both paths.
int printSignedSamples();

}  // namespace selftest
}  // namespace ruxo

#endif
