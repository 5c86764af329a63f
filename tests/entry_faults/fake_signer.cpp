/*
 * Records each signing request in shared static state and answers with the input plus a fixed
 * suffix, or fails on the scripted call.
 */
#include "tests/entry_faults/fake_signer.h"

#include <stdlib.h>
#include <string.h>

#include "signing/builtin_key.h"

namespace ruxo_test {
int FakeSigner::failOnCall = 0;
int FakeSigner::calls = 0;
std::string FakeSigner::lastInput;
}  // namespace ruxo_test

namespace ruxo {
namespace signing {

bool signInto(const char *params, size_t n, char *out) {
    using ruxo_test::FakeSigner;
    // Counting before the comparison makes the first call 1, so a failOnCall of 0 matches none.
    ++FakeSigner::calls;
    FakeSigner::lastInput.assign(params, n);
    if (FakeSigner::calls == FakeSigner::failOnCall) return false;
    const std::string text = FakeSigner::lastInput + "&SIGN=fake";
    // Writes n + 11 bytes, ten of suffix and the zero: 18 for n = 7.
    memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

char *signParams(const char *params) {
    using ruxo_test::FakeSigner;
    ++FakeSigner::calls;
    FakeSigner::lastInput = params;
    if (FakeSigner::calls == FakeSigner::failOnCall) return nullptr;
    const std::string text = std::string(params) + "&SIGN=fake";
    char *out = static_cast<char *>(malloc(text.size() + 1));
    if (out != nullptr) memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

}  // namespace signing
}  // namespace ruxo
