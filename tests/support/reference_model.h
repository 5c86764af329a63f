// A literal, step-by-step model of the tokenizer, the pair parsing, the
// exchange ordering, join and signing, written on std::string without any of
// the library's code. Tests and fuzzers compare the library against it.
#ifndef RUXO_TESTS_SUPPORT_REFERENCE_MODEL_H
#define RUXO_TESTS_SUPPORT_REFERENCE_MODEL_H

#include <stddef.h>

#include <string>
#include <vector>

namespace ruxo_test {

struct RefToken {
    size_t offset;  // where the token starts in the string
    std::string text;
};

// The tokens of `s` on `sep` by the scanning procedure. An empty separator
// never matches: a non-empty string is one token.
std::vector<RefToken> refTokenize(const std::string &s, const std::string &sep);

// The bytes of `s` after splitString: a zero over the first byte of each
// separator occurrence that ends a token.
std::string refSplitBuffer(const std::string &s, const std::string &sep);

struct RefPair {
    std::string key;
    std::string value;
    bool operator==(const RefPair &o) const { return key == o.key && value == o.value; }
};

// The pairs of `s` before ordering: first and second token of each segment.
std::vector<RefPair> refParsePairs(const std::string &s, const std::string &pairSep,
                                   const std::string &kvSep);

// The literal exchange procedure: for i < j, swap when key i > key j.
void refOrderByExchange(std::vector<RefPair> &pairs);

std::string refJoin(const std::vector<RefPair> &pairs, const std::string &pairSep,
                    const std::string &kvSep);

// join(splitKvs(params)) on "&" and "=": the canonical string without key.
std::string refCanonical(const std::string &params);

// The signed parameter string: params, "&SIGN=", lower-case MD5 hex
// (libcrypto) of the canonical string followed by `key`.
std::string refSigned(const std::string &params, const std::string &key);

}  // namespace ruxo_test

#endif
