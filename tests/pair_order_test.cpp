// The fast ordering of pairs against the literal exchange procedure of the
// reference model: the same order, pair for pair, also where keys repeat.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "include/ruxo_core.h"
#include "params/pairs.h"
#include "tests/support/reference_model.h"

namespace {

using ruxo_test::RefPair;

// Keys in array order; each pair's value is its position before ordering,
// so equal keys can be told apart.
std::vector<RefPair> numbered(const std::vector<std::string> &keys) {
    std::vector<RefPair> pairs;
    for (size_t i = 0; i < keys.size(); ++i) pairs.push_back({keys[i], std::to_string(i)});
    return pairs;
}

// Orders `pairs` with orderPairsByKey, and with its sorting path alone
// (which short arrays otherwise never take) by each sort method, and with
// the literal procedure; compares the resulting sequences of original
// positions.
void expectSameOrder(const std::vector<RefPair> &pairs, const std::string &what) {
    std::vector<RefPair> expected = pairs;
    ruxo_test::refOrderByExchange(expected);

    using Order = bool (*)(Kv *, size_t);
    const Order orders[] = {
        ruxo::params::orderPairsByKey,
        [](Kv *p, size_t n) { return ruxo::params::orderPairsBySorting(p, n); },
        [](Kv *p, size_t n) {
            return ruxo::params::orderPairsBySorting(p, n, ruxo::params::SortMethod::kMerge);
        },
        [](Kv *p, size_t n) {
            return ruxo::params::orderPairsBySorting(p, n, ruxo::params::SortMethod::kRadix);
        }};
    for (Order order : orders) {
        std::vector<Kv> records;
        for (const RefPair &p : pairs) records.push_back(Kv{p.key.c_str(), p.value.c_str()});
        ASSERT_TRUE(order(records.data(), records.size())) << what;
        ASSERT_EQ(records.size(), expected.size());
        for (size_t k = 0; k < expected.size(); ++k) {
            ASSERT_EQ(records[k].key, expected[k].key) << what << ": slot " << k;
            ASSERT_EQ(records[k].value, expected[k].value) << what << ": slot " << k;
        }
    }
}

// Random arrays over small key sets, so that keys repeat many times: sizes
// on both sides of the short-array cut-over and up to a few thousand pairs.
TEST(OrderPairsByKey, MatchesExchangeOnRandomArrays) {
    const std::vector<std::vector<std::string>> keySets = {
        {"k"},
        {"a", "b"},
        {"b", "a", "c"},
        {"", "a", "ab", "b"},  // the empty key and a key that prefixes another
        {"IMSI", "IMEI", "PLMN", "TYPE", "PROD", "PMOD", "CTYPE", "ITYPE"},
        {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "A", "B", "C", "_", "z"},
        // Keys that share their first 8 bytes or stop short of them.
        {"PARAMKEY", "PARAMKEY1", "PARAMKEY2", "PARAMKE", "PARAMKEZ", "PARAMKEY10"},
        // Bytes above 0x7F compare as unsigned.
        {"\xff", "\x80", "a\xff", "a", "\xc3\xa9t\xc3\xa9", "\x7f"},
    };
    std::mt19937 rng(20261222);
    const size_t sizes[] = {2, 3, 7, 15, 16, 17, 31, 64, 100, 257, 1000, 3000};
    for (const auto &keys : keySets) {
        for (size_t n : sizes) {
            for (int round = 0; round < (n > 500 ? 2 : 20); ++round) {
                // Skewed draws: some keys are far more common than others.
                std::vector<std::string> drawn(n);
                const size_t bias = rng() % 4;
                for (std::string &key : drawn) {
                    size_t pick = rng() % keys.size();
                    for (size_t b = 0; b < bias; ++b) pick = std::min(pick, rng() % keys.size());
                    key = keys[pick];
                }
                expectSameOrder(numbered(drawn), std::to_string(n) + " pairs over " +
                                                     std::to_string(keys.size()) + " keys, round " +
                                                     std::to_string(round));
            }
        }
    }
}

// The ordering core itself on entries with size_t indices (the width used
// for requests of 4 GiB and more), by each sort method.
void expectSameOrderWide(const std::vector<std::string> &keys, const std::string &what) {
    using ruxo::params::KeyEntry;
    std::vector<RefPair> expected = numbered(keys);
    ruxo_test::refOrderByExchange(expected);
    const ruxo::params::KeyText text{&keys, [](const void *c, size_t position) {
                                         return (*static_cast<const std::vector<std::string> *>(c))[position].c_str();
                                     }};
    for (auto method : {ruxo::params::SortMethod::kMerge, ruxo::params::SortMethod::kRadix}) {
        std::vector<KeyEntry<size_t>> entries(2 * keys.size() + 1);
        for (size_t i = 0; i < keys.size(); ++i) {
            entries[i] = KeyEntry<size_t>{ruxo::params::keyPrefix(keys[i].data(), keys[i].size()), i,
                                          keys[i].size()};
        }
        const KeyEntry<size_t> *sorted = ruxo::params::orderKeys(
            entries.data(), entries.data() + keys.size(), keys.size(), text, method);
        for (size_t k = 0; k < keys.size(); ++k) {
            ASSERT_EQ(std::to_string(sorted[k].position), expected[k].value) << what << ": slot " << k;
        }
    }
}

// Rounds of keys in descending order: every repeat of a key has all
// smaller keys between it and the next, so its queue rotates by its rank at
// every step; keys repeated as often have trees of one depth, taken four at
// a time. Also rounds of keys repeated unequally, and rounds in increasing
// order (no rotation at all).
TEST(OrderPairsByKey, MatchesExchangeOnRoundsOfDescendingKeys) {
    struct Rounds {
        size_t keys, rounds;
    };
    for (const Rounds r : {Rounds{2, 2}, Rounds{5, 5}, Rounds{9, 13}, Rounds{16, 16}, Rounds{60, 60},
                           Rounds{7, 300}, Rounds{300, 7}, Rounds{100, 100}}) {
        std::vector<std::string> keys;
        for (size_t round = 0; round < r.rounds; ++round) {
            for (size_t k = r.keys; k-- > 0;) keys.push_back("k" + std::to_string(1000000 + k));
        }
        const std::string what = std::to_string(r.keys) + " keys x " + std::to_string(r.rounds);
        expectSameOrder(numbered(keys), what);
        if (keys.size() <= 3600) expectSameOrderWide(keys, what);
    }
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        // Key k appears in the first repeats[k] rounds only: unequal depths.
        const size_t keyCount = 3 + rng() % 30;
        std::vector<size_t> repeats(keyCount);
        for (size_t &m : repeats) m = 1 + rng() % 80;
        std::vector<std::string> keys;
        for (size_t pass = 0; pass < 80; ++pass) {
            for (size_t k = keyCount; k-- > 0;) {
                if (pass < repeats[k]) keys.push_back(std::string(1, static_cast<char>('A' + k)));
            }
        }
        expectSameOrder(numbered(keys), "unequal rounds " + std::to_string(round));
    }
    std::vector<std::string> increasing;
    for (size_t round = 0; round < 40; ++round) {
        for (size_t k = 0; k < 40; ++k) increasing.push_back("k" + std::to_string(k));
    }
    expectSameOrder(numbered(increasing), "rounds of increasing keys");
}

// Keys longer than 8 bytes that share their first 8: the radix sort leaves
// them to be sorted by their whole bytes, and repeated ones still take their
// queue's order.
TEST(OrderPairsByKey, MatchesExchangeOnKeysSharingTheirFirst8Bytes) {
    std::mt19937 rng(2024);
    const std::vector<std::string> keys = {"PARAMKEY", "PARAMKEY1", "PARAMKEY2", "PARAMKEY10",
                                           "PARAMKEY" + std::string(40, 'z'), "PARAMKEZ", "PARAMKE"};
    for (size_t n : {17, 600, 2000}) {
        for (int round = 0; round < 3; ++round) {
            std::vector<std::string> drawn(n);
            for (std::string &k : drawn) k = keys[rng() % keys.size()];
            expectSameOrder(numbered(drawn), std::to_string(n) + " pairs, round " + std::to_string(round));
            expectSameOrderWide(drawn, "wide " + std::to_string(n));
        }
    }
}

// One key repeated between long runs of smaller keys, so the counts per gap
// are large and every rotation amount, in both directions, occurs.
TEST(OrderPairsByKey, MatchesExchangeWithLongRunsBetweenRepeats) {
    std::mt19937 rng(99);
    for (int round = 0; round < 30; ++round) {
        std::vector<std::string> keys;
        const size_t repeats = 2 + rng() % 40;
        for (size_t r = 0; r < repeats; ++r) {
            keys.push_back("z");
            const size_t run = rng() % 60;
            for (size_t i = 0; i < run; ++i) keys.push_back(std::string(1, static_cast<char>('a' + rng() % 5)));
        }
        expectSameOrder(numbered(keys), "round " + std::to_string(round));
    }
}

TEST(OrderPairsByKey, DistinctKeysEndInKeyOrder) {
    std::vector<std::string> keys;
    for (int i = 0; i < 2000; ++i) keys.push_back("K" + std::to_string((i * 7919) % 2000));
    expectSameOrder(numbered(keys), "2000 distinct keys");
}

TEST(OrderPairsByKey, ShortArraysAndTheEmptyArray) {
    ASSERT_TRUE(ruxo::params::orderPairsByKey(nullptr, 0));
    ASSERT_TRUE(ruxo::params::orderPairsBySorting(nullptr, 0));
    expectSameOrder(numbered({"b"}), "one pair");
    expectSameOrder(numbered({"b", "b", "a"}), "b b a");
    expectSameOrder(numbered({"k", "k", "k", "a"}), "k k k a");
}

// The exported route: splitKvs then join on a long parameter string with
// repeated keys, against the literal model's canonical string.
TEST(SplitKvs, LongStringWithRepeatedKeysMatchesReference) {
    std::mt19937 rng(5);
    const char *const keys[] = {"PLMN", "IMSI", "IMEI", "TYPE", "a", "b"};
    std::string params;
    for (int i = 0; i < 2500; ++i) {
        if (i != 0) params += '&';
        params += std::string(keys[rng() % 6]) + "=" + std::to_string(i);
    }
    std::vector<char> work(params.begin(), params.end());
    work.push_back('\0');
    const int count = subStringCount(work.data(), "&");
    std::vector<Kv> pairs(static_cast<size_t>(count));
    splitKvs(work.data(), "&", "=", count, pairs.data());
    std::vector<char> joined(params.size() + static_cast<size_t>(count) + 1);
    join(joined.data(), "&", "=", count, pairs.data());
    EXPECT_EQ(std::string(joined.data()), ruxo_test::refCanonical(params));
}

}  // namespace
