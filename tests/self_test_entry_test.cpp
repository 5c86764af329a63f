// The library's exported self-test entry `main`, reached the way a loader
// reaches it: dlopen the built library file and dlsym "main". What it prints
// is checked against the literal model and libcrypto with the build's key.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/capture_stdout.h"
#include "tests/support/reference_model.h"
#include "tests/support/test_key.h"

namespace {

std::vector<std::string> splitLines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(SelfTestEntry, PrintsOneHundredLinesOfTheSameVerifiedSignedSample) {
    void *library = dlopen(RUXO_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto entry = reinterpret_cast<int (*)(void)>(dlsym(library, "main"));
    ASSERT_NE(entry, nullptr) << "the library exports no main";

    int returned = 0;
    const std::string out = ruxo_test::captureStdout([&] { returned = entry(); });

    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');
    const std::vector<std::string> lines = splitLines(out);
    ASSERT_EQ(lines.size(), 100u) << out;

    const std::string first = lines[0].substr(lines[0].find('=') + 1);
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i], "[" + std::to_string(i + 1) + "]=" + first) << "line " << i + 1;
    }

    const size_t marker = first.rfind("&SIGN=");
    ASSERT_NE(marker, std::string::npos) << first;
    const std::string sample = first.substr(0, marker);
    EXPECT_EQ(first, ruxo_test::refSigned(sample, ruxo_test::signingKey()));

    // Ten pairs in this order; IMSI and RIMSI the same 15-digit number, IMEI
    // 15 digits, PLMN 5 digits, the rest 1.
    const std::regex shape(
        "IMSI=([0-9]{15})&RIMSI=([0-9]{15})&PMOD=1&IMEI=[0-9]{15}&PROD=1&PRON=1&TYPE=1&"
        "CTYPE=1&ITYPE=1&PLMN=[0-9]{5}");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(sample, m, shape)) << sample;
    EXPECT_EQ(m[1], m[2]);

    // printf's count for the last line, its newline included.
    EXPECT_EQ(returned, static_cast<int>(lines.back().size() + 1));
    dlclose(library);
}

}  // namespace
