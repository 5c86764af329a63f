// The published strict vectors (vectors/strict-vectors.tsv): captured
// requests, the forgeries an attacker builds from them by re-ordering and
// re-spelling, and honest spellings from standard encoders, each with the
// verdict of the exact rule and of the strict rule, and the pairs a
// verify-then-parse call hands back.
//
//   strict_vectors write KEY_FILE OUT_FILE   (scripts/generate-vectors.sh)
//   strict_vectors check KEY_FILE VECTORS_FILE
//
// The file is tab-separated with the header "name sent_hex verify strict
// parameters". Each case names the string the app signed and the string
// sent with that signature; its strict verdict is written in the case list
// by hand, and both the writer and the check fail when the library's
// signature and the tool's strict form disagree with it. The check also fails when the file is not exactly
// what `write` makes now.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "common/heap_buffer.h"
#include "tests/server/vector_files.h"
#include "tests/support/oracle.h"
#include "tools/parameters_json.h"
#include "tools/strict_form.h"

namespace {

const char kHeader[] = "name\tsent_hex\tverify\tstrict\tparameters";

enum Strict { kRefused, kAccepted };

struct Case {
    std::string name;
    std::string signedParams;  // what the app signed
    std::string sent;          // what is sent with that signature
    Strict strict;
};

Case same(const char *name, const std::string &params, Strict strict) {
    return Case{name, params, params, strict};
}

// Each case is named for what it shows. Append new cases at the end and
// regenerate; names are part of the published file.
std::vector<Case> cases() {
    using S = std::string;
    return {
        // Forgeries: the signature of what the app signed, on another string.
        {"repeated_key_values_reordered", "b=1&b=2&a=0&c=0&a=9", "b=2&a=0&b=1&c=0&a=9", kRefused},
        {"canonical_string_of_a_repeated_key", "b=1&b=2&a=0", "a=0&b=2&b=1", kRefused},
        {"escaped_key_swapped_with_plain_spelling", "%61=1&a=2", "a=2&%61=1", kRefused},
        {"plus_and_percent_20_spellings_swapped", "x+y=1&x%20y=2", "x%20y=2&x+y=1", kRefused},
        {"second_spelling_of_a_key_moved_first", "to=alice&t%6F=mallory", "t%6F=mallory&to=alice",
         kRefused},
        {"upper_and_lower_case_escapes_of_one_key", "%7e=1&%7E=2", "%7E=2&%7e=1", kRefused},
        {"raw_and_escaped_utf8_key", "\xc3\xa9=1&%C3%A9=2", "%C3%A9=2&\xc3\xa9=1", kRefused},
        {"keys_not_utf8_both_read_as_replacement", "%FF=1&%FE=2", "%FE=2&%FF=1", kRefused},
        {"malformed_escape_and_its_escaped_spelling", "a%zz=1&a%25zz=2", "a%25zz=2&a%zz=1", kRefused},
        {"value_cut_at_second_equals", "amount=1&to=alice", "amount=1=000&to=alice", kRefused},
        {"double_equals_after_key", "amount=1&to=alice", "amount==1&to=alice", kRefused},
        {"trailing_key_dropped_from_a_value", "amount=1&to=alice", "amount=1&to=alice=mallory",
         kRefused},
        {"leading_equals", "amount=1&to=alice", "=amount=1&to=alice", kRefused},
        {"trailing_ampersand", "amount=1&to=alice", "to=alice&amount=1&", kRefused},
        {"empty_segment", "amount=1&to=alice", "to=alice&&amount=1", kRefused},
        {"bare_key_without_equals", "a=&b=1", "a&b=1", kRefused},
        {"value_changed_so_the_signature_fails", "amount=1&to=alice", "amount=9&to=alice", kRefused},
        // Strings the app signed that strict refuses as they stand.
        same("repeated_key", "b=1&b=2&a=0", kRefused),
        same("repeated_identical_pair", "a=1&a=1", kRefused),
        same("sign_pair_inside_the_signed_part", "SIGN=x&a=1", kRefused),
        same("escaped_sign_key", "%53IGN=x&a=1", kRefused),
        same("key_byte_not_utf8", "\xff=1", kRefused),
        same("key_overlong_utf8", "%C0%AF=1", kRefused),
        same("key_modified_utf8_zero", "a%C0%80=1", kRefused),
        same("key_utf8_surrogate", "%ED%A0%80=1", kRefused),
        same("key_above_u10ffff", "%F4%90%80%80=1", kRefused),
        same("key_truncated_utf8", "%F0%9F%98=1", kRefused),
        same("key_percent_at_end", "a%=1", kRefused),
        same("key_percent_one_digit", "%4=1", kRefused),
        // Honest requests: distinct keys, in the spellings standard encoders write.
        same("empty_string", "", kAccepted),
        same("typical_request",
             "IMSI=460001234567890&RIMSI=460001234567890&PMOD=1&IMEI=867530912345678&PROD=1&"
             "PRON=1&TYPE=1&CTYPE=1&ITYPE=1&PLMN=46000",
             kAccepted),
        same("empty_values", "a=&b=", kAccepted),
        same("form_encoding_plus_for_space", "first+name=J%C3%BCrgen+M%C3%BCller&q=a%2Bb", kAccepted),
        same("percent_20_for_space", "first%20name=J%C3%BCrgen%20M%C3%BCller", kAccepted),
        same("lower_case_hex_escapes", "city=%e5%8c%97%e4%ba%ac&%e2%82%ac=1", kAccepted),
        same("tilde_escaped_in_a_key", "a%7Eb=1&c~d=2", kAccepted),
        same("escaped_non_ascii_key", "%E5%8C%97%E4%BA%AC=1&%F0%9F%98%80=2", kAccepted),
        same("raw_utf8_bytes", "\xe5\x8c\x97=\xe4\xba\xac&m=\xc3\xbc", kAccepted),
        same("escaped_separators_in_keys_and_values", "a%26b=c%3Dd&e%3Df=g%26h", kAccepted),
        same("keys_differing_in_case", "a=1&A=2", kAccepted),
        same("keys_that_begin_with_sign", "SIGNATURE=1&sign=2&SIGN+=3", kAccepted),
        same("value_with_malformed_escape", "q=100%&r=%zz", kAccepted),
        same("value_not_utf8", S("bin=%FF%00&raw=\xff"), kAccepted),
        same("value_with_control_and_quote_bytes", S("t=a\tb&u=%22%5C%0A"), kAccepted),
        same("keys_in_descending_order", "z=1&y=2&x=3", kAccepted),
    };
}

std::string toHex(const std::string &bytes) { return ruxo_test::toHex(bytes); }

// The strict verdict of the tool's rule for params, and its pairs' JSON.
bool toolStrict(const std::string &params, bool *strict, std::string *json) {
    ruxo::HeapBuffer<ruxo::tool::PairSpan> pairs;
    size_t count = 0;
    const ruxo::tool::Form form = ruxo::tool::readStrictForm(params.data(), params.size(), &pairs, &count);
    if (form == ruxo::tool::Form::kNoMemory) return false;
    *strict = form == ruxo::tool::Form::kStrict;
    json->clear();
    if (*strict) {
        ruxo::HeapBuffer<char> text(ruxo::tool::parametersJson(params.data(), pairs.get(), count));
        if (!text) return false;
        *json = text.get();
    }
    return true;
}

bool generate(const std::string &key, std::string *file, int *disagreements) {
    *file = std::string(kHeader) + "\n";
    for (const Case &c : cases()) {
        std::string signedByApp, signedSent;
        bool strict = false;
        std::string json;
        if (!ruxo_test::librarySigned(c.signedParams, key, &signedByApp) ||
            !ruxo_test::librarySigned(c.sent, key, &signedSent) || !toolStrict(c.sent, &strict, &json)) {
            fprintf(stderr, "out of memory on %s\n", c.name.c_str());
            return false;
        }
        const std::string signature = signedByApp.substr(signedByApp.size() - 38);
        const std::string sent = c.sent + signature;
        const bool verifies = signedSent == sent;
        const bool strictlyVerifies = verifies && strict;
        if (strictlyVerifies != (c.strict == kAccepted)) {
            printf("FAIL %s: the library and the tool's strict form say %s, the case list %s\n",
                   c.name.c_str(), strictlyVerifies ? "ok" : "bad", c.strict == kAccepted ? "ok" : "bad");
            ++*disagreements;
        }
        *file += c.name + "\t" + toHex(sent) + "\t" + (verifies ? "ok" : "bad") + "\t" +
                 (c.strict == kAccepted ? "ok" : "bad") + "\t" + (strictlyVerifies ? json : "") + "\n";
    }
    return true;
}

int check(const std::string &key, const char *path, const std::string &file) {
    int failures = 0;
    const auto fail = [&](const std::string &what) {
        printf("FAIL %s\n", what.c_str());
        ++failures;
    };
    std::set<std::string> names;
    size_t forgeries = 0, honest = 0;
    for (const ruxo_test::VectorLine &line : ruxo_test::vectorLines(file, kHeader, fail)) {
        const std::vector<std::string> &fields = line.fields;
        std::string sent;
        if (fields.size() != 5 || !ruxo_test::isVectorName(fields[0]) ||
            !ruxo_test::fromLowerHex(fields[1], &sent) || !names.insert(fields[0]).second) {
            fail("line " + std::to_string(line.number) + ": not a vector line");
            continue;
        }
        if (fields[2] == "ok" && fields[3] == "bad") ++forgeries;
        if (fields[2] == "bad" && fields[3] == "ok") fail(fields[0] + ": strict ok without verify ok");
        if (fields[3] == "ok") ++honest;
        if ((fields[3] == "ok") == fields[4].empty()) fail(fields[0] + ": parameters without strict ok");
    }
    if (forgeries < 10 || honest < 10) fail("the file holds too few forgeries or honest requests");

    int disagreements = 0;
    std::string expected;
    if (!generate(key, &expected, &disagreements)) return 1;
    if (file != expected) {
        fail(std::string(path) +
             " is not what the case list gives now: run scripts/generate-vectors.sh and commit it");
    }
    failures += disagreements;
    printf("%zu rows; %s\n", names.size(), failures == 0 ? "all checks passed" : "checks FAILED");
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    return ruxo_test::vectorsMain(
        argc, argv,
        [](const std::string &key, std::string *file) {
            int disagreements = 0;
            return generate(key, file, &disagreements) && disagreements == 0;
        },
        check);
}
