// The published key ring vectors (vectors/ring-vectors.tsv): requests
// signed under the vectors' first key and under their second, with the key
// each of two rings reports: the ring of the first key alone (a server
// before the rotation) and the ring of the second key then the first (a
// server during it, the newest key first).
//
//   ring_vectors write OLD_KEY_FILE NEW_KEY_FILE OUT_FILE   (scripts/generate-vectors.sh)
//   ring_vectors check OLD_KEY_FILE NEW_KEY_FILE VECTORS_FILE
//
// The file is tab-separated with the header "name sent_hex before_rotation
// during_rotation"; each verdict is the name of the key file whose key
// verified the string (the first in the ring's order), or "bad". The check
// fails when a verdict disagrees with the library or the reference model,
// when a row is not in strict form (so the exact and the strict rule agree
// on every row), when the file is not exactly what `write` makes now, or
// when it no longer holds each kind of row the vectors' README promises.
#include <stdio.h>

#include <set>
#include <string>
#include <vector>

#include "common/heap_buffer.h"
#include "tests/server/vector_files.h"
#include "tests/support/oracle.h"
#include "tests/support/reference_model.h"
#include "tools/strict_form.h"

namespace {

const char kHeader[] = "name\tsent_hex\tbefore_rotation\tduring_rotation";
const char kBad[] = "bad";

enum Key { kOld, kNew };

struct Case {
    std::string name;
    Key key;                   // the key of the app that signed it
    std::string signedParams;  // what that app signed
    std::string sent;          // what is sent with that signature
};

const char kTypical[] =
    "IMSI=460001234567890&RIMSI=460001234567890&PMOD=1&IMEI=867530912345678&PROD=1&PRON=1&"
    "TYPE=1&CTYPE=1&ITYPE=1&PLMN=46000";
const char kHttpRequest[] =
    "item=42&count=3&ruxo_method=POST&ruxo_path=/api/orders&ruxo_time=1767225600&"
    "ruxo_nonce=Yk9zT2x1cHVhZ2lxcWZ6cw";

// `keys` distinct keys in a scrambled order (each index times a number
// prime to `keys`): a canonical string longer than one 4 KiB chunk for 600.
std::string scrambledKeys(int keys) {
    std::string s;
    char segment[32];
    for (int i = 0; i < keys; ++i) {
        snprintf(segment, sizeof segment, "%sk%04d=%d", s.empty() ? "" : "&", i * 127 % keys, i);
        s += segment;
    }
    return s;
}

Case same(const char *name, Key key, const std::string &params) {
    return Case{name, key, params, params};
}

// Each case is named for what it shows. Append new cases at the end and
// regenerate; names are part of the published file.
std::vector<Case> cases() {
    return {
        same("new_key_empty_string", kNew, ""),
        same("new_key_one_pair", kNew, "a=1"),
        same("new_key_pairs_out_of_order", kNew, "b=2&a=1"),
        same("new_key_typical_request", kNew, kTypical),
        same("new_key_escaped_keys_and_values", kNew, "to=J%C3%BCrgen+M&n=%22%5C%09&a%26b=1"),
        same("new_key_signed_http_request", kNew, kHttpRequest),
        same("new_key_600_scrambled_keys", kNew, scrambledKeys(600)),
        same("old_key_empty_string", kOld, ""),
        same("old_key_pairs_out_of_order", kOld, "b=2&a=1"),
        same("old_key_typical_request", kOld, kTypical),
        same("old_key_signed_http_request", kOld, kHttpRequest),
        same("old_key_600_scrambled_keys", kOld, scrambledKeys(600)),
        {"new_key_signature_on_a_changed_value", kNew, "amount=1&to=alice", "amount=9&to=alice"},
        {"old_key_signature_on_another_request", kOld, "a=1", "a=2"},
    };
}

// The name of the first key of `ring` under which the library signs the
// part of `sent` before its signature as `sent`, or "bad".
bool verdict(const std::string &sent, const std::vector<ruxo_test::VectorsKey> &ring,
             std::string *out) {
    const std::string params = sent.substr(0, sent.size() - 38);
    for (const ruxo_test::VectorsKey &key : ring) {
        std::string signedText;
        if (!ruxo_test::librarySigned(params, key.bytes, &signedText)) return false;
        if (signedText == sent) {
            *out = key.name;
            return true;
        }
    }
    *out = kBad;
    return true;
}

bool generate(const std::vector<ruxo_test::VectorsKey> &keys, std::string *file) {
    const std::vector<ruxo_test::VectorsKey> before = {keys[kOld]};
    const std::vector<ruxo_test::VectorsKey> during = {keys[kNew], keys[kOld]};
    *file = std::string(kHeader) + "\n";
    for (const Case &c : cases()) {
        std::string signedByApp, beforeVerdict, duringVerdict;
        if (!ruxo_test::librarySigned(c.signedParams, keys[c.key].bytes, &signedByApp)) {
            fprintf(stderr, "out of memory on %s\n", c.name.c_str());
            return false;
        }
        const std::string sent = c.sent + signedByApp.substr(signedByApp.size() - 38);
        if (!verdict(sent, before, &beforeVerdict) || !verdict(sent, during, &duringVerdict)) {
            fprintf(stderr, "out of memory on %s\n", c.name.c_str());
            return false;
        }
        *file += c.name + "\t" + ruxo_test::toHex(sent) + "\t" + beforeVerdict + "\t" + duringVerdict + "\n";
    }
    return true;
}

int check(const std::vector<ruxo_test::VectorsKey> &keys, const char *path, const std::string &file) {
    int failures = 0;
    const auto fail = [&](const std::string &what) {
        printf("FAIL %s\n", what.c_str());
        ++failures;
    };
    std::set<std::string> names, kinds;
    for (const ruxo_test::VectorLine &line : ruxo_test::vectorLines(file, kHeader, fail)) {
        const std::vector<std::string> &fields = line.fields;
        std::string sent;
        if (fields.size() != 4 || !ruxo_test::isVectorName(fields[0]) ||
            !ruxo_test::fromLowerHex(fields[1], &sent) || sent.size() < 38 ||
            !names.insert(fields[0]).second) {
            fail("line " + std::to_string(line.number) + ": not a vector line");
            continue;
        }
        const std::string &name = fields[0];
        const std::string params = sent.substr(0, sent.size() - 38);
        ruxo::HeapBuffer<ruxo::tool::PairSpan> pairs;
        size_t count = 0;
        if (ruxo::tool::readStrictForm(params.data(), params.size(), &pairs, &count) !=
            ruxo::tool::Form::kStrict) {
            fail(name + ": not in strict form");
        }
        // The verdicts by the reference model: the first key of each ring that signs it.
        const auto modelVerdict = [&](const std::vector<ruxo_test::VectorsKey> &ring) {
            for (const ruxo_test::VectorsKey &key : ring) {
                if (ruxo_test::refSigned(params, key.bytes) == sent) return key.name;
            }
            return std::string(kBad);
        };
        const std::string before = modelVerdict({keys[kOld]});
        const std::string during = modelVerdict({keys[kNew], keys[kOld]});
        if (fields[2] != before) fail(name + ": the reference model says " + before + " before the rotation");
        if (fields[3] != during) fail(name + ": the reference model says " + during + " during the rotation");
        kinds.insert(before + " " + during);
    }
    // The rows the README promises: the new key's, refused before the rotation and verified
    // during it by the newest key; the old key's, verified by both rings; and forgeries.
    const std::string promised[] = {
        std::string(kBad) + " " + keys[kNew].name,
        keys[kOld].name + " " + keys[kOld].name,
        std::string(kBad) + " " + kBad,
    };
    for (const std::string &kind : promised) {
        if (kinds.count(kind) == 0) fail("no row whose verdicts are " + kind);
    }

    std::string expected;
    if (!generate(keys, &expected)) return 1;
    if (file != expected) {
        fail(std::string(path) +
             " is not what the case list gives now: run scripts/generate-vectors.sh and commit it");
    }
    printf("%zu rows; %s\n", names.size(), failures == 0 ? "all checks passed" : "checks FAILED");
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) { return ruxo_test::vectorsMain(argc, argv, 2, generate, check); }
