// Fuzzing the tokenizer and the pairs with any separators: subStringCount
// must equal the number of pointers splitString stores, the tokens and the
// zeros written must be those of the literal scanning procedure, and
// splitKvs then join must give what the literal model gives.
//
// Input layout: the last byte chooses the separator lengths (0-3 bytes each,
// so the empty separator is covered too); from the front come the pair
// separator's bytes, the key/value separator's bytes, then the string.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "include/ruxo_core.h"
#include "tests/support/reference_model.h"

namespace {

[[noreturn]] void fail(const char *what, const std::string &text, const std::string &sep) {
    fprintf(stderr, "%s\n  string (%zu bytes), separator '%s'\n", what, text.size(), sep.c_str());
    abort();
}

// Bytes up to the first zero: what a zero-terminated string holds.
std::string cString(const std::string &s) { return std::string(s.c_str()); }

void checkTokenizer(const std::string &text, const std::string &sep) {
    const std::vector<ruxo_test::RefToken> tokens = ruxo_test::refTokenize(text, sep);
    const int count = subStringCount(text.c_str(), sep.c_str());
    if (count < 0 || static_cast<size_t>(count) != tokens.size()) {
        fail("subStringCount differs from the scanning procedure", text, sep);
    }

    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    char sentinel = 0;
    std::vector<char *> out(tokens.size() + 2, &sentinel);
    splitString(buffer.data(), sep.c_str(), out.data());

    for (size_t i = 0; i < tokens.size(); ++i) {
        if (out[i] != buffer.data() + tokens[i].offset) fail("a token starts elsewhere", text, sep);
        if (std::string(out[i]) != tokens[i].text) fail("a token's text differs", text, sep);
    }
    if (out[tokens.size()] != &sentinel || out[tokens.size() + 1] != &sentinel) {
        fail("splitString stored more pointers than subStringCount counted", text, sep);
    }
    const std::string expectedBuffer = ruxo_test::refSplitBuffer(text, sep);
    if (std::string(buffer.data(), text.size()) != expectedBuffer || buffer[text.size()] != '\0') {
        fail("splitString wrote other bytes than the zeros over separators", text, sep);
    }
}

void checkPairs(const std::string &text, const std::string &pairSep, const std::string &kvSep) {
    std::vector<ruxo_test::RefPair> expected = ruxo_test::refParsePairs(text, pairSep, kvSep);
    ruxo_test::refOrderByExchange(expected);
    const std::string expectedJoin = ruxo_test::refJoin(expected, pairSep, kvSep);

    std::vector<char> work(text.begin(), text.end());
    work.push_back('\0');
    const int count = subStringCount(work.data(), pairSep.c_str());
    std::vector<Kv> pairs(static_cast<size_t>(count) + 1, Kv{nullptr, nullptr});
    const Kv guard{"guard", "guard"};
    pairs[static_cast<size_t>(count)] = guard;
    splitKvs(work.data(), pairSep.c_str(), kvSep.c_str(), count, pairs.data());
    if (pairs[static_cast<size_t>(count)].key != guard.key ||
        pairs[static_cast<size_t>(count)].value != guard.value) {
        fail("splitKvs wrote past the pair array", text, pairSep);
    }
    for (int i = 0; i < count; ++i) {
        if (pairs[i].key == nullptr || pairs[i].value == nullptr) fail("a pair left null", text, pairSep);
    }

    std::vector<char> dst(expectedJoin.size() + 1, '#');
    join(dst.data(), pairSep.c_str(), kvSep.c_str(), count, pairs.data());
    if (std::string(dst.data(), dst.size() - 1) != expectedJoin || dst.back() != '\0') {
        fail("splitKvs then join differ from the literal model", text, pairSep + "' and '" + kvSep);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    const uint8_t lengths = in.ConsumeIntegral<uint8_t>();
    const std::string sep = cString(in.ConsumeBytesAsString(lengths & 3));
    const std::string kvSep = cString(in.ConsumeBytesAsString((lengths >> 2) & 3));
    const std::string text = cString(in.ConsumeRemainingBytesAsString());

    checkTokenizer(text, sep);
    if (!sep.empty() && !kvSep.empty()) checkPairs(text, sep, kvSep);

    std::vector<char> lower(text.begin(), text.end());
    lower.push_back('\0');
    lowerCase(lower.data());
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const char want = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : text[i];
        if (lower[i] != want) fail("lowerCase changed a byte it must not", text, sep);
    }
    return 0;
}
