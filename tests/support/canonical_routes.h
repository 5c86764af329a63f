// Every route by which the library builds the canonical pairs of a
// parameter string, checked against the literal model: the span parser (both
// offset widths), the span ordering by each sort method and its join, the
// join of keys that never decrease, and the plain-request path. Shared by the
// tests and the fuzz targets, which link the library's static archive.
#ifndef RUXO_TESTS_SUPPORT_CANONICAL_ROUTES_H
#define RUXO_TESTS_SUPPORT_CANONICAL_ROUTES_H

#include <stdint.h>

#include <string>
#include <vector>

#include "params/pairs.h"
#include "params/plain_request.h"
#include "tests/support/reference_model.h"

namespace ruxo_test {

// What differs from the model, or "" when every route agrees with it.
template <typename Offset>
std::string spansMismatch(const std::string &params) {
    const std::vector<RefPair> expected = refParsePairs(params, "&", "=");
    std::vector<ruxo::params::PairSpanOf<Offset>> spans(params.size() / 2 + 1);
    const size_t count = ruxo::params::parsePairSpans(params.data(), params.size(), '&', '=',
                                                      spans.data(), spans.size());
    if (count != expected.size()) return "parsePairSpans counts another number of pairs";
    for (size_t i = 0; i < count; ++i) {
        const std::string key = params.substr(spans[i].keyAt, spans[i].keyLength);
        const std::string value =
            spans[i].valueLength == 0 ? "" : params.substr(spans[i].valueAt, spans[i].valueLength);
        if (key != expected[i].key || value != expected[i].value) {
            return "parsePairSpans gives another pair " + std::to_string(i);
        }
    }
    return "";
}

inline std::string canonicalRoutesMismatch(const std::string &params) {
    using ruxo::params::SortMethod;
    std::string problem = spansMismatch<uint32_t>(params);
    if (problem.empty()) problem = spansMismatch<size_t>(params);
    if (!problem.empty()) return problem;

    const std::string expected = refCanonical(params);
    const size_t n = params.size();
    std::vector<char> dst(n + n / 2 + 1 + ruxo::params::kJoinSlack + 1);
    const auto text = [&](const char *end) { return std::string(static_cast<const char *>(dst.data()), end); };

    std::vector<ruxo::params::PairSpanOf<uint32_t>> spans(ruxo::params::segmentBound(params.data(), n, '&'));
    const size_t count =
        ruxo::params::parsePairSpans(params.data(), n, '&', '=', spans.data(), spans.size());
    if (count > spans.size()) return "segmentBound is below the number of segments";
    for (SortMethod method : {SortMethod::kAuto, SortMethod::kMerge, SortMethod::kRadix}) {
        ruxo::params::SpanOrder<uint32_t> order;
        if (!order.compute(params.data(), n, spans.data(), count, method)) return "SpanOrder failed";
        const char *end = ruxo::params::joinPairSpans(dst.data(), params.data(), n, spans.data(),
                                                      count, order.positions(), '&', '=');
        if (text(end) != expected) return "spans ordered and joined differ, method " + std::to_string(static_cast<int>(method));
    }

    const std::vector<RefPair> pairs = refParsePairs(params, "&", "=");
    bool ascending = true;
    for (size_t i = 1; i < pairs.size(); ++i) ascending &= !(pairs[i].key < pairs[i - 1].key);
    const char *end = ruxo::params::joinAscendingPairs(dst.data(), params.data(), n, '&', '=');
    if ((end != nullptr) != ascending) return "joinAscendingPairs misjudges whether keys ascend";
    if (end != nullptr && text(end) != expected) return "joinAscendingPairs differs";

    // The copy has only the slack it needs, so that a sanitizer sees a
    // write past it.
    std::vector<char> copy(n + ruxo::params::kPlainCopySlack);
    end = ruxo::params::joinPlainRequest(params.data(), n, copy.data(), dst.data());
    if (end != nullptr && text(end) != expected) return "joinPlainRequest differs";
    if (end != nullptr && std::string(copy.data(), n) != params) return "joinPlainRequest's copy differs";
    return "";
}

}  // namespace ruxo_test

#endif
