// The string primitives: subStringCount, splitString and lowerCase.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "include/ruxo_core.h"
#include "tests/support/random_text.h"
#include "tests/support/reference_model.h"

namespace {

// One row drives both the count test and the split test. The token count comes from tokens.size(),
// and bufferAfter covers exactly text.size() bytes, without the terminator.
struct TokenCase {
    std::string text;
    std::string sep;
    std::vector<std::string> tokens;
    std::string bufferAfter;  // the bytes after splitString
};

std::ostream &operator<<(std::ostream &os, const TokenCase &c) {
    return os << "'" << c.text << "' on '" << c.sep << "'";
}

// What splitString stores and writes, checked against the expected tokens.
// Every slot is first set to a sentinel, so slots past the last token must
// still hold it.
void expectSplit(const std::string &text, const std::string &sep,
                 const std::vector<std::string> &tokens, const std::string &bufferAfter) {
    // splitString writes into its input, so it gets a mutable, terminated copy.
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    char sentinel = 0;
    // Two slots more than expected, so a surplus token lands inside the vector and shows as a
    // changed sentinel. The sentinel is a separate object, so its address cannot equal a pointer
    // into the buffer.
    std::vector<char *> out(tokens.size() + 2, &sentinel);

    splitString(buffer.data(), sep.c_str(), out.data());

    for (size_t i = 0; i < tokens.size(); ++i) {
        ASSERT_NE(out[i], &sentinel) << "token " << i << " not stored";
        // Reading up to the next zero also proves that the separator was overwritten: in "a&b" the
        // first token reads as "a" only because byte 1 is now zero.
        EXPECT_EQ(std::string(out[i]), tokens[i]) << "token " << i;
        if (i > 0) EXPECT_GT(out[i], out[i - 1]) << "tokens out of order";
    }
    EXPECT_EQ(out[tokens.size()], &sentinel) << "a slot after the last token was written";
    EXPECT_EQ(out[tokens.size() + 1], &sentinel);
    // The explicit length makes the comparison run through the embedded zeros instead of stopping
    // at the first.
    EXPECT_EQ(std::string(buffer.data(), text.size()), bufferAfter);
    EXPECT_EQ(buffer[text.size()], '\0');
}

class TokenizerCases : public ::testing::TestWithParam<TokenCase> {};

TEST_P(TokenizerCases, CountMatchesTokens) {
    const TokenCase &c = GetParam();
    EXPECT_EQ(subStringCount(c.text.c_str(), c.sep.c_str()), static_cast<int>(c.tokens.size()));
}

TEST_P(TokenizerCases, SplitStoresTokensAndWritesZeros) {
    const TokenCase &c = GetParam();
    expectSplit(c.text, c.sep, c.tokens, c.bufferAfter);
}

using namespace std::string_literals;

// Rows whose expected buffer holds zeros need the s suffix, since a plain literal would end at the
// first one. A digit must not directly follow \0, or it becomes part of the octal escape. As an
// example, "x###y" on "##" matches at 1, puts a zero there and resumes at 3, which leaves "#y".
INSTANTIATE_TEST_SUITE_P(
    Separators, TokenizerCases,
    ::testing::Values(
        // One-byte separator between pairs.
        TokenCase{"", "&", {}, ""},
        TokenCase{"a", "&", {"a"}, "a"},
        TokenCase{"&a", "&", {"a"}, "&a"},
        TokenCase{"a&b", "&", {"a", "b"}, "a\0b"s},
        TokenCase{"a&&b", "&", {"a", "b"}, "a\0&b"s},
        TokenCase{"a&b&", "&", {"a", "b"}, "a\0b\0"s},
        TokenCase{"a&", "&", {"a"}, "a\0"s},
        // The separator as the final token: last byte, after a separator.
        TokenCase{"a&&", "&", {"a", "&"}, "a\0&"s},
        TokenCase{"&", "&", {"&"}, "&"},
        TokenCase{"&&", "&", {"&"}, "&&"},
        TokenCase{"&&&", "&", {"&"}, "&&&"},
        TokenCase{"a&&&", "&", {"a", "&"}, "a\0&&"s},
        // One-byte separator between key and value.
        TokenCase{"a=b=c", "=", {"a", "b", "c"}, "a\0b\0c"s},
        TokenCase{"a==b", "=", {"a", "b"}, "a\0=b"s},
        TokenCase{"=v", "=", {"v"}, "=v"},
        TokenCase{"a=", "=", {"a"}, "a\0"s},
        TokenCase{"=", "=", {"="}, "="},
        TokenCase{"v==", "=", {"v", "="}, "v\0="s},
        // Multi-byte separators: no overlap, the rest of the separator stays.
        TokenCase{"##", "##", {}, "##"},
        TokenCase{"x##y##", "##", {"x", "y"}, "x\0#y\0#"s},
        TokenCase{"x###y", "##", {"x", "#y"}, "x\0##y"s},
        TokenCase{"aaa", "aa", {"a"}, "aaa"},
        TokenCase{"#", "##", {"#"}, "#"},
        TokenCase{"ab", "abc", {"ab"}, "ab"},
        TokenCase{"k:=v:=", ":=", {"k", "v"}, "k\0=v\0="s},
        // An empty separator never matches.
        TokenCase{"abc", "", {"abc"}, "abc"},
        TokenCase{"", "", {}, ""}));

// The separator at 0 has no token before it, and the one on the last byte is itself kept as the
// token, hence text + 1. The second slot must stay untouched.
TEST(Tokenizer, SeparatorOnlyStringStoresPointerToLastByte) {
    char text[] = "&&";
    char *out[2] = {nullptr, nullptr};
    splitString(text, "&", out);
    EXPECT_EQ(out[0], text + 1);
    EXPECT_EQ(out[1], nullptr);
}

// Random strings over a small alphabet, so separators meet each other often,
// against the literal model.
TEST(Tokenizer, MatchesReferenceOnRandomStrings) {
    // The fixed seed gives the same rounds on each run.
    std::mt19937 rng(20261222);
    const std::string alphabet = "a&=#b";
    // "a&a" can overlap itself: in "a&a&a" it matches at 0, the scan resumes at 3, and "&a" is the
    // one token.
    const std::vector<std::string> seps = {"&", "=", "#", "##", "&=", "a&a", "&&"};
    for (int round = 0; round < 5000; ++round) {
        const std::string text = ruxo_test::randomText(rng, alphabet, 24);
        const std::string &sep = seps[rng() % seps.size()];

        const std::vector<ruxo_test::RefToken> tokens = ruxo_test::refTokenize(text, sep);
        // A wrong count ends the test here, before splitString fills an array sized from the
        // model's tokens.
        ASSERT_EQ(subStringCount(text.c_str(), sep.c_str()), static_cast<int>(tokens.size()))
            << "'" << text << "' on '" << sep << "'";
        std::vector<std::string> texts;
        for (const auto &t : tokens) texts.push_back(t.text);
        SCOPED_TRACE("'" + text + "' on '" + sep + "'");
        expectSplit(text, sep, texts, ruxo_test::refSplitBuffer(text, sep));
        // A fatal assertion in expectSplit returns only from that function, so the loop has to
        // stop itself.
        if (HasFailure()) return;
    }
}

// '@' and '[' border the capitals and '`' and '{' the small letters, so a range that is off by one
// shows up.
TEST(LowerCase, ChangesOnlyAsciiCapitals) {
    char text[] = "AbC-Z9@[`{";
    lowerCase(text);
    EXPECT_STREQ(text, "abc-z9@[`{");
}

TEST(LowerCase, EveryByteValue) {
    std::string all;
    // Zero is left out because it would end the string. An int counter can reach 256, which a char
    // could not.
    for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
    std::vector<char> buffer(all.begin(), all.end());
    buffer.push_back('\0');
    lowerCase(buffer.data());
    for (int c = 1; c < 256; ++c) {
        const int expected = (c >= 'A' && c <= 'Z') ? c + 32 : c;
        // Byte c sits at index c - 1: 'A' (65) is at 64 and must become 97. The cast matters where
        // char is signed, as byte 200 would otherwise compare as -56.
        EXPECT_EQ(static_cast<unsigned char>(buffer[c - 1]), expected) << "byte " << c;
    }
    EXPECT_EQ(buffer[255], '\0');
}

}  // namespace
