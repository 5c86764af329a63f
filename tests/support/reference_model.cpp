#include "tests/support/reference_model.h"

#include <string.h>

#include "tests/support/oracle.h"

namespace ruxo_test {

namespace {

// Runs the scanning procedure, step by step, and reports each token and
// whether a separator occurrence ends it.
struct Scan {
    std::vector<RefToken> tokens;
    std::vector<size_t> zeroAt;  // where splitString writes its zeros
};

Scan scan(const std::string &s, const std::string &sep) {
    Scan out;
    const size_t n = s.size();
    const size_t d = sep.size();
    size_t p = 0;
    if (d != 0) {
        while (true) {
            // Step 1: the first occurrence at or after p.
            const size_t q = s.find(sep, p);
            if (q == std::string::npos) break;  // to step 5
            // Step 2: a token before it.
            if (q > p) {
                out.tokens.push_back({p, s.substr(p, q - p)});
                out.zeroAt.push_back(q);
                if (q + 1 >= n) return out;  // step 5 skipped
            }
            // Step 3: an occurrence that starts at the last byte.
            if (q >= n - 1) break;
            // Step 4.
            p = q + d;
        }
    }
    // Step 5: the final token.
    if (p < n) out.tokens.push_back({p, s.substr(p)});
    return out;
}

}  // namespace

std::vector<RefToken> refTokenize(const std::string &s, const std::string &sep) {
    return scan(s, sep).tokens;
}

std::string refSplitBuffer(const std::string &s, const std::string &sep) {
    std::string buffer = s;
    for (size_t at : scan(s, sep).zeroAt) buffer[at] = '\0';
    return buffer;
}

std::vector<RefPair> refParsePairs(const std::string &s, const std::string &pairSep,
                                   const std::string &kvSep) {
    std::vector<RefPair> pairs;
    for (const RefToken &segment : refTokenize(s, pairSep)) {
        const std::vector<RefToken> parts = refTokenize(segment.text, kvSep);
        RefPair pair;
        if (parts.size() > 0) pair.key = parts[0].text;
        if (parts.size() > 1) pair.value = parts[1].text;
        pairs.push_back(pair);
    }
    return pairs;
}

void refOrderByExchange(std::vector<RefPair> &pairs) {
    const size_t count = pairs.size();
    for (size_t i = 0; i + 1 < count; ++i) {
        for (size_t j = i + 1; j < count; ++j) {
            if (strcmp(pairs[i].key.c_str(), pairs[j].key.c_str()) > 0) {
                std::swap(pairs[i], pairs[j]);
            }
        }
    }
}

std::string refJoin(const std::vector<RefPair> &pairs, const std::string &pairSep,
                    const std::string &kvSep) {
    std::string out;
    for (size_t i = 0; i < pairs.size(); ++i) {
        out += pairs[i].key + kvSep + pairs[i].value;
        if (i + 1 < pairs.size()) out += pairSep;
    }
    return out;
}

std::string refCanonical(const std::string &params) {
    std::vector<RefPair> pairs = refParsePairs(params, "&", "=");
    refOrderByExchange(pairs);
    return refJoin(pairs, "&", "=");
}

std::string refSigned(const std::string &params, const std::string &key) {
    return params + "&SIGN=" + oracleMd5Hex(refCanonical(params) + key);
}

}  // namespace ruxo_test
