// The published signing vectors (vectors/signing-vectors.tsv): writes them
// from the library, and checks a vectors file against the library, the
// literal reference model and this program's own case list.
//
//   signing_vectors write KEY_FILE OUT_FILE   (scripts/generate-vectors.sh)
//   signing_vectors check KEY_FILE VECTORS_FILE
//
// The file is tab-separated with the header "name params_hex canonical_hex
// signed_hex"; every field but the name is lower-case hex, so any byte fits.
// The check fails when a row disagrees with the library or the model, when
// the file is not exactly what `write` makes now (edited by hand, or the case
// list changed without regenerating), or when it no longer holds each shape
// that the vectors' README promises.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "signing/signed_string.h"
#include "signing/signing_key.h"
#include "tests/support/oracle.h"
#include "tests/server/vector_files.h"
#include "tests/support/reference_model.h"

namespace {

const char kHeader[] = "name\tparams_hex\tcanonical_hex\tsigned_hex";

// The expected strings are not stored here: generate asks the library for them, so a case is just
// its name and its input.
struct Case {
    std::string name;
    std::string params;
};

// Counts the keys down from keys - 1 to 0 and repeats that countdown once per round, so a key
// comes back in each round with a value that names the round. descendingRounds(2, 2) gives
// k01=r0&k00=r0&k01=r1&k00=r1; the 40 keys and 30 rounds of the case list give 1,200 pairs.
std::string descendingRounds(int keys, int rounds) {
    std::string s;
    char segment[32];
    for (int r = 0; r < rounds; ++r) {
        for (int k = keys - 1; k >= 0; --k) {
            // The string is empty just before the first pair, so that pair alone gets no '&' in
            // front. A segment such as &k39=r29 fits well inside the 32 bytes; snprintf would cut
            // a longer one without failing.
            snprintf(segment, sizeof segment, "%sk%02d=r%d", s.empty() ? "" : "&", k, r);
            s += segment;
        }
    }
    return s;
}

// Values count up while keys count down, so a value tells where its pair stood in the input:
// distinctDescending(3) gives k0002=0&k0001=1&k0000=2. Zero-padding to four digits makes byte
// order agree with numeric order up to 10,000 keys; unpadded, k10 would sort before k9.
std::string distinctDescending(int keys) {
    std::string s;
    char segment[32];
    for (int k = keys - 1; k >= 0; --k) {
        snprintf(segment, sizeof segment, "%sk%04d=%d", s.empty() ? "" : "&", k, keys - 1 - k);
        s += segment;
    }
    return s;
}

// Each case is named for what it shows. Append new cases at the end and
// regenerate; names are part of the published file.
std::vector<Case> cases() {
    using S = std::string;
    // Keep 0x00 out of these strings: the library gets them as C strings, and check refuses a row
    // whose params hold one. A \x escape also takes in each hex digit that follows it, so split
    // the literal when the next character is one; \xbcnchen needs no split because n is not a hex
    // digit.
    return {
        {"empty_string", ""},
        {"one_pair", "a=1"},
        {"two_pairs_swapped", "b=2&a=1"},
        {"typical_request",
         "IMSI=460001234567890&RIMSI=460001234567890&PMOD=1&IMEI=867530912345678&PROD=1&PRON=1&"
         "TYPE=1&CTYPE=1&ITYPE=1&PLMN=46000"},
        {"keys_compared_as_bytes_upper_case_first", "b=1&B=2&a=3&A=4"},
        {"key_before_longer_keys_that_begin_with_it", "abc=3&ab=2&abd=4&a=1"},
        {"no_lower_casing_of_keys_or_values", "Key=Value&key=value"},
        {"repeated_key_exchange_order_differs_from_stable_sort", "b=1&b=2&a=0"},
        {"repeated_key_keeps_input_order_without_smaller_key_after_it", "a=2&a=1&b=0"},
        {"repeated_keys_in_descending_rounds", "c=1&b=1&a=1&c=2&b=2&a=2&c=3&b=3&a=3"},
        {"repeated_keys_interleaved_with_smaller_keys", "x=1&y=1&x=2&a=1&y=2&x=3&a=2&b=1&x=4"},
        {"repeated_key_and_value_pairs_identical", "a=1&a=1&0=0&a=1"},
        {"run_of_ampersands_between_pairs", "b=2&&&a=1"},
        {"leading_ampersands", "&&b=2&a=1"},
        {"trailing_ampersand_is_dropped", "b=2&a=1&"},
        {"trailing_double_ampersand_leaves_ampersand_segment", "b=2&a=1&&"},
        {"trailing_run_of_ampersands_leaves_one_segment", "b=2&a=1&&&&"},
        {"lone_ampersand_is_a_segment", "&"},
        {"only_ampersands", "&&&"},
        {"empty_key_value_becomes_the_key", "=v&a=1"},
        {"empty_key_in_front_of_a_pair", "=amount=1&to=alice"},
        {"lone_equals_is_its_own_key", "=&a=1"},
        {"segment_without_equals_gets_empty_value", "flag&b=2&a=1"},
        {"empty_value", "b=&a=1"},
        {"value_holding_equals_is_cut", "a=b=c&d=1"},
        {"value_cut_at_second_equals", "amount=1=000&to=alice"},
        {"double_equals_after_key", "amount==1&to=alice"},
        {"equals_run_at_segment_end_is_the_value", "a==&b=1"},
        {"equals_run_at_string_end", "b=1&a=="},
        {"value_with_trailing_key_dropped", "amount=1&to=alice=mallory"},
        {"bytes_above_0x7f_in_values", "name=\xe5\x8c\x97\xe4\xba\xac&city=M\xc3\xbcnchen"},
        {"bytes_above_0x7f_in_keys_sort_after_ascii", "\xc3\xa9=1&z=2&\x80=3&\x7f=4&\xff=5"},
        {"percent_encoding_is_not_decoded", "city=%E5%8C%97%E4%BA%AC&b=a%26b%3Dc&a=%20"},
        {"plus_is_not_a_space", "q=a+b&p=a b"},
        {"control_bytes_are_ordinary", S("b=\t&a=\r\n&c=\x01\x1f&\x7f=del")},
        {"params_holding_a_sign_pair", "a=1&SIGN=0123456789abcdef0123456789abcdef"},
        {"key_only", "a"},
        {"large_request_1200_pairs_keys_repeated_in_descending_rounds", descendingRounds(40, 30)},
        {"large_request_1024_distinct_keys_in_descending_order", distinctDescending(1024)},
    };
}

std::string toHex(const std::string &bytes) { return ruxo_test::toHex(bytes); }

struct LibraryResult {
    std::string canonical, signedText;
};

// The library's canonical and signed strings, with the key given at run time.
bool library(const std::string &params, const std::string &key, LibraryResult *out) {
    char *canonical = ruxo::signing::canonicalString(params.c_str());
    char *signedText = ruxo::signing::signParams(
        params.c_str(),
        ruxo::signing::SigningKey::plain(reinterpret_cast<const unsigned char *>(key.data())));
    // Success needs both strings. On failure *out stays as it was, and the frees below still
    // release whichever string was made, since free accepts a null pointer.
    const bool ok = canonical != nullptr && signedText != nullptr;
    if (ok) {
        out->canonical = canonical;
        out->signedText = signedText;
    }
    free(canonical);
    free(signedText);
    return ok;
}

// Rows follow the order of cases(), and nothing here adds a time or a random value, because check
// compares the result with the file byte for byte. The row for one_pair begins with its name, a
// tab and 613d31, the hex of a=1.
bool generate(const std::string &key, std::string *file) {
    *file = std::string(kHeader) + "\n";
    for (const Case &c : cases()) {
        LibraryResult result;
        // An early return leaves the rows made so far in *file, so a caller has to discard it when
        // the result is false.
        if (!library(c.params, key, &result)) {
            fprintf(stderr, "the library ran out of memory on %s\n", c.name.c_str());
            return false;
        }
        *file += c.name + "\t" + toHex(c.params) + "\t" + toHex(result.canonical) + "\t" +
                 toHex(result.signedText) + "\n";
    }
    return true;
}

// The last three strings hold decoded bytes, not hex, so they compare directly with what the
// library and the model return.
struct Row {
    std::string name, params, canonical, signedText;
};

// The shapes the vectors' README says the file holds, each a test on a row.
struct Shape {
    // Ends the message "no row holds ...", so it has to read as a noun phrase.
    const char *what;
    std::function<bool(const Row &)> held;
};

// One matching row anywhere in the file satisfies an entry, and one row may satisfy several.
std::vector<Shape> promisedShapes() {
    const auto has = [](const std::string &s, const char *part) {
        return s.find(part) != std::string::npos;
    };
    const auto segments = [](const Row &row) {
        return ruxo_test::refTokenize(row.params, "&");
    };
    return {
        {"repeated keys whose exchange order differs from a stable sort's",
         [](const Row &row) {
             // Both orders start from the model's own parse, so a value that parsing cuts short is
             // cut on both sides and the difference left is one of order. For b=1&b=2&a=0 a stable
             // sort gives a=0&b=1&b=2, while the canonical string is a=0&b=2&b=1, so the row
             // counts.
             std::vector<ruxo_test::RefPair> pairs = ruxo_test::refParsePairs(row.params, "&", "=");
             std::stable_sort(pairs.begin(), pairs.end(),
                              [](const ruxo_test::RefPair &x, const ruxo_test::RefPair &y) {
                                  // strcmp compares bytes as unsigned, which puts those above 0x7f
                                  // after ASCII. Equal keys must compare as not less, or
                                  // stable_sort would lose their input order.
                                  return strcmp(x.key.c_str(), y.key.c_str()) < 0;
                              });
             return ruxo_test::refJoin(pairs, "&", "=") != row.canonical;
         }},
        {"a run of '&' between pairs",
         [](const Row &row) {
             // Looks at the first run alone, and a run at the very start is a leading one. In
             // b=2&&&a=1 the run starts at 3 and the next other byte is at 6, so the row counts;
             // in b=2&a=1&& nothing follows the run at 7, so it does not.
             const size_t at = row.params.find("&&");
             if (at == std::string::npos || at == 0) return false;
             const size_t after = row.params.find_first_not_of('&', at);
             return after != std::string::npos;
         }},
        {"a leading '&'", [](const Row &row) { return row.params.size() > 1 && row.params[0] == '&'; }},
        {"a trailing '&'",
         [](const Row &row) { return row.params.size() > 1 && row.params.back() == '&'; }},
        {"an empty key ('=v')",
         [&](const Row &row) {
             return row.params.size() > 1 && (row.params[0] == '=' || has(row.params, "&="));
         }},
        {"a segment without '='",
         [&](const Row &row) {
             for (const ruxo_test::RefToken &s : segments(row)) {
                 // A segment that is just '&' has no '=' either, but it is not the bare word
                 // wanted here, such as flag in flag&b=2.
                 if (s.text.find('=') == std::string::npos && s.text != "&") return true;
             }
             return false;
         }},
        {"a value that holds '='",
         [&](const Row &row) {
             for (const ruxo_test::RefToken &s : segments(row)) {
                 // The second search starts two past the first '=', so an '=' directly after it
                 // does not count. In a=b=c the first is at 1 and the search from 3 finds another;
                 // in a==b the search from 3 finds none. A segment that begins with '=' is left
                 // out by first > 0.
                 const size_t first = s.text.find('=');
                 if (first != std::string::npos && first > 0 &&
                     s.text.find('=', first + 2) != std::string::npos) {
                     return true;
                 }
             }
             return false;
         }},
        {"bytes above 0x7f",
         [](const Row &row) {
             // Where char is signed, a byte such as 0xe5 is negative and would never exceed 0x7f
             // without the cast.
             return std::any_of(row.params.begin(), row.params.end(),
                                [](char c) { return static_cast<unsigned char>(c) > 0x7f; });
         }},
        {"the empty string", [](const Row &row) { return row.params.empty(); }},
        {"one request of 1,000 or more pairs",
         [&](const Row &row) { return segments(row).size() >= 1000; }},
    };
}

int check(const std::string &key, const char *path, const std::string &file) {
    int failures = 0;
    // Counts and carries on, so one run reports as many problems as it can; vectorLines reports
    // through it too.
    const auto fail = [&](const std::string &what) {
        printf("FAIL %s\n", what.c_str());
        ++failures;
    };

    std::vector<Row> rows;
    std::set<std::string> names;
    for (const ruxo_test::VectorLine &line : ruxo_test::vectorLines(file, kHeader, fail)) {
        const std::string where = "line " + std::to_string(line.number);
        const std::vector<std::string> &fields = line.fields;
        if (fields.size() != 4) {
            fail(where + ": not 4 tab-separated fields");
            continue;
        }
        Row row;
        row.name = fields[0];
        // A bad or repeated name is reported without skipping the row, so its strings are still
        // checked below.
        if (!ruxo_test::isVectorName(row.name)) {
            fail(where + ": the name '" + row.name + "' is not lower-case letters, digits and '_'");
        }
        if (!names.insert(row.name).second) fail(where + ": the name " + row.name + " repeats");
        if (!ruxo_test::fromLowerHex(fields[1], &row.params) ||
            !ruxo_test::fromLowerHex(fields[2], &row.canonical) ||
            !ruxo_test::fromLowerHex(fields[3], &row.signedText)) {
            fail(where + " (" + row.name + "): a field is not lower-case hex of whole bytes");
            continue;
        }
        // The library would stop at the 0x00: params of 61 3d 31 00 62 would be signed as a=1, and
        // the row would describe an input that was not the one signed.
        if (row.params.find('\0') != std::string::npos) {
            fail(row.name + ": params hold a 0x00 byte, which the library never receives");
            continue;
        }
        rows.push_back(row);
    }

    // Library and model are each compared with the row, not with each other, so the messages show
    // which side moved. A wrong canonical_hex draws both canonical messages; a change in the
    // library alone draws just the library's.
    for (const Row &row : rows) {
        LibraryResult result;
        if (!library(row.params, key, &result)) {
            fail(row.name + ": the library ran out of memory");
            continue;
        }
        if (result.canonical != row.canonical) fail(row.name + ": the library's canonical string differs");
        if (result.signedText != row.signedText) fail(row.name + ": the library's signed string differs");
        if (ruxo_test::refCanonical(row.params) != row.canonical) {
            fail(row.name + ": the reference model's canonical string differs");
        }
        if (ruxo_test::refSigned(row.params, key) != row.signedText) {
            fail(row.name + ": the reference model's signed string differs");
        }
    }
    printf("%zu rows checked against the library and the reference model\n", rows.size());

    for (const Shape &shape : promisedShapes()) {
        // With no usable rows none_of is true for each shape, so an empty file fails here as well.
        if (std::none_of(rows.begin(), rows.end(), shape.held)) {
            fail(std::string("no row holds ") + shape.what);
        }
    }

    std::string expected;
    // generate has already named the case on stderr, and without its text there is nothing to
    // compare, so the closing summary is skipped.
    if (!generate(key, &expected)) return 1;
    // Catches what the row checks let through, such as a correct row that was added, removed or
    // moved.
    if (file != expected) {
        fail(std::string(path) +
             " is not what the case list gives now: run scripts/generate-vectors.sh and commit it");
    }
    printf("%s\n", failures == 0 ? "all checks passed" : "checks FAILED");
    // The count itself would be a poor exit status: where a status keeps 8 bits, 256 failures
    // would read as 0.
    return failures == 0 ? 0 : 1;
}

}  // namespace

// Four arguments select the overload for one key file, which reads and validates the key before
// either function runs.
int main(int argc, char **argv) { return ruxo_test::vectorsMain(argc, argv, generate, check); }
