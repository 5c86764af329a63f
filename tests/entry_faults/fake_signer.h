// A stand-in for the signing operation, linked instead of the library's
// signing code, so the entry points' handling of a failed signing (NULL from
// signParams, false from signInto) can be driven on purpose.
#ifndef RUXO_TESTS_ENTRY_FAULTS_FAKE_SIGNER_H
#define RUXO_TESTS_ENTRY_FAULTS_FAKE_SIGNER_H

#include <string>

namespace ruxo_test {

struct FakeSigner {
    // Signing call number `failOnCall` (counted from 1, signParams and
    // signInto together) fails; 0 means never. Every other call gives
    // "<params>&SIGN=fake": malloc'd from signParams, written to the buffer
    // by signInto.
    static int failOnCall;
    static int calls;
    static std::string lastInput;

    static void reset(int failOn) {
        failOnCall = failOn;
        calls = 0;
        lastInput.clear();
    }
};

}  // namespace ruxo_test

#endif
