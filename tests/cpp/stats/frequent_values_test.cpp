#include "stats/frequent_values.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "stats/distinct_sketch.hpp"

namespace ostra {
namespace {

using FV = FrequentValues;
constexpr size_t KEPT = FV::MAX_TEXT_BYTES;

// One value of a column, with the whole text (the sketch keeps only a prefix).
struct Value {
    bool is_text;
    double number;
    std::string text;
};
Value num(double x) { return {false, x, {}}; }
Value txt(std::string s) { return {true, 0.0, std::move(s)}; }

// The identity the test counts by: kind, number bits or the whole text.
using Key = std::tuple<bool, uint64_t, std::string>;
Key key_of(const Value& v) { return {v.is_text, v.is_text ? 0 : std::bit_cast<uint64_t>(v.number), v.text}; }
// What top() shows of a value: the text cut to the kept bytes.
Key shown_key(const Value& v) {
    return {v.is_text, v.is_text ? 0 : std::bit_cast<uint64_t>(v.number), v.text.substr(0, KEPT)};
}
Key key_of(const FV::Entry& e) { return {e.is_text, e.is_text ? 0 : std::bit_cast<uint64_t>(e.number), e.text}; }

void add(FV& s, const Value& v) {
    if (v.is_text) {
        s.add_text(hash_bytes(v.text.data(), v.text.size()), v.text.data(), v.text.size());
    } else {
        s.add_number(hash_number(v.number), v.number);
    }
}
FV sketch_of(const std::vector<Value>& values, size_t begin = 0, size_t end = SIZE_MAX) {
    FV s;
    for (size_t i = begin; i < std::min(end, values.size()); ++i) add(s, values[i]);
    return s;
}
std::vector<uint8_t> bytes_of(const FV& s) {
    std::vector<uint8_t> out;
    s.write(out);
    return out;
}

// The order top() promises, written out on whole values: count descending, numbers first,
// numbers ascending with -0 before +0, texts by unsigned bytes of the kept prefix, then length.
bool expected_before(const std::pair<Value, int64_t>& a, const std::pair<Value, int64_t>& b) {
    if (a.second != b.second) return a.second > b.second;
    if (a.first.is_text != b.first.is_text) return !a.first.is_text;
    if (!a.first.is_text) {
        // The streams' NaNs have the sign bit clear: after every other number.
        const bool nan_a = std::isnan(a.first.number), nan_b = std::isnan(b.first.number);
        if (nan_a || nan_b) return nan_b && !nan_a;
        if (a.first.number != b.first.number) return a.first.number < b.first.number;
        return std::signbit(a.first.number) && !std::signbit(b.first.number);
    }
    const std::string pa = a.first.text.substr(0, KEPT), pb = b.first.text.substr(0, KEPT);
    const auto ua = [](char c) { return static_cast<unsigned char>(c); };
    std::vector<unsigned char> va, vb;
    for (char c : pa) va.push_back(ua(c));
    for (char c : pb) vb.push_back(ua(c));
    if (va != vb) return va < vb;
    return a.first.text.size() < b.first.text.size();
}

// Exact counts of a stream, in the order top() gives them.
std::vector<std::pair<Value, int64_t>> counted(const std::vector<Value>& values) {
    std::map<Key, std::pair<Value, int64_t>> counts;
    for (const Value& v : values) {
        auto [it, fresh] = counts.try_emplace(key_of(v), v, 0);
        ++it->second.second;
    }
    std::vector<std::pair<Value, int64_t>> out;
    for (auto& [k, vc] : counts) out.push_back(vc);
    std::sort(out.begin(), out.end(), expected_before);
    return out;
}

void expect_exact(const FV& s, const std::vector<Value>& values) {
    const auto expected = counted(values);
    EXPECT_FALSE(s.overflowed());
    EXPECT_EQ(s.max_error(), 0);
    EXPECT_EQ(s.total(), static_cast<int64_t>(values.size()));
    ASSERT_EQ(s.size(), expected.size());
    const std::vector<FV::Entry> top = s.top(expected.size() + 5);
    ASSERT_EQ(top.size(), expected.size());
    for (size_t i = 0; i < top.size(); ++i) {
        const Value& v = expected[i].first;
        const FV::Entry& e = top[i];
        SCOPED_TRACE(::testing::Message() << "rank " << i << (v.is_text ? " text of " : " number ")
                                          << (v.is_text ? std::to_string(v.text.size()) : std::to_string(v.number)));
        ASSERT_EQ(e.is_text, v.is_text);
        EXPECT_EQ(e.count, expected[i].second);
        if (v.is_text) {
            EXPECT_EQ(e.text, v.text.substr(0, KEPT));
            EXPECT_EQ(e.length, static_cast<int64_t>(v.text.size()));
            EXPECT_EQ(e.truncated, v.text.size() > KEPT);
        } else {
            EXPECT_EQ(std::bit_cast<uint64_t>(e.number), std::bit_cast<uint64_t>(v.number));
        }
    }
}

// A deterministic shuffle, so a stream's repeats are not adjacent.
void shuffle(std::vector<Value>& values, uint64_t seed) {
    std::mt19937_64 rng(seed);
    for (size_t i = values.size(); i > 1; --i) std::swap(values[i - 1], values[rng() % i]);
}

void repeat(std::vector<Value>& values, const Value& v, int times) {
    for (int i = 0; i < times; ++i) values.push_back(v);
}

// Numbers and texts with ties inside and across kinds, the two zeros, a NaN, an empty text,
// bytes above 0x7F and texts around MAX_TEXT_BYTES (two long ones sharing their kept prefix).
std::vector<Value> mixed_stream() {
    std::vector<Value> values;
    for (double x : {1.0, 2.0, -3.0}) repeat(values, num(x), 3);
    repeat(values, num(0.0), 2);
    repeat(values, num(-0.0), 2);
    repeat(values, num(std::numeric_limits<double>::quiet_NaN()), 4);
    repeat(values, num(-std::numeric_limits<double>::infinity()), 1);
    repeat(values, num(1e300), 1);
    for (const char* t : {"", "a", "b", "\xff", "ab", "B"}) repeat(values, txt(t), t[0] == 0 ? 3 : 5);
    repeat(values, txt(std::string(KEPT, 'x')), 2);
    repeat(values, txt(std::string(KEPT + 1, 'x')), 2);
    repeat(values, txt(std::string(KEPT + 40, 'x')), 2);
    repeat(values, txt(std::string(KEPT - 1, 'x') + "yz"), 1);
    shuffle(values, 7);
    return values;
}

TEST(FrequentValuesExact, CountsAndOrderMatchAnIndependentCount) {
    const std::vector<Value> values = mixed_stream();
    expect_exact(sketch_of(values), values);

    // top(n) is the head of the full order.
    const FV s = sketch_of(values);
    const std::vector<FV::Entry> all = s.top(s.size()), head = s.top(4);
    ASSERT_EQ(head.size(), 4u);
    for (size_t i = 0; i < head.size(); ++i) EXPECT_EQ(key_of(head[i]), key_of(all[i]));
}

TEST(FrequentValuesExact, TextsOfEveryKeptLengthComeBackByteForByte) {
    // Every length the copy of a kept text handles apart (0 to 3, 4 to 7, 8 to 15, whole and
    // partial 16-byte moves, the cut at the bytes kept), each text of bytes unlike its
    // neighbours', added twice so the second add must find the first.
    FV s;
    std::map<std::string, int64_t> expected;
    for (size_t n = 0; n <= KEPT + 9; ++n) {
        std::string text(n, '\0');
        for (size_t i = 0; i < n; ++i) text[i] = static_cast<char>('A' + (i * 7 + n) % 53);
        for (int k = 0; k < 2; ++k) add(s, txt(text));
        expected[text.substr(0, KEPT)] += 2;
    }
    ASSERT_FALSE(s.overflowed());
    for (const FV::Entry& e : s.top(s.size())) {
        ASSERT_TRUE(expected.count(e.text)) << e.text;
        EXPECT_EQ(e.count, expected[e.text]) << e.text;
        EXPECT_EQ(e.truncated, static_cast<size_t>(e.length) > KEPT);
    }
    EXPECT_EQ(s.size(), expected.size());
}

TEST(FrequentValuesExact, CapacityIsTheLastExactDistinctCount) {
    struct Case {
        size_t distinct;
        int repeats;  // each value this often, the last one once more
        bool overflowed;
    };
    const Case cases[] = {{FV::CAPACITY, 1, false}, {FV::CAPACITY, 3, false}, {FV::CAPACITY + 1, 1, true},
                          {FV::CAPACITY + 1, 3, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.distinct << " values " << c.repeats << " times");
        std::vector<Value> values;
        for (size_t i = 0; i < c.distinct; ++i) {
            repeat(values, i % 2 ? num(static_cast<double>(i)) : txt(std::to_string(i)),
                   c.repeats + (i + 1 == c.distinct));
        }
        const FV s = sketch_of(values);
        if (!c.overflowed) {
            expect_exact(s, values);
            continue;
        }
        EXPECT_TRUE(s.overflowed());
        // The first purge subtracts the median count of CAPACITY + 1 values.
        EXPECT_EQ(s.max_error(), c.repeats);
        EXPECT_EQ(s.total(), static_cast<int64_t>(values.size()));
        // All dropped; the last value holds what came after its first arrival.
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s.top(1)[0].count, c.repeats);
    }
}

TEST(FrequentValuesExact, ValuesWithOneHashStayApart) {
    struct Case {
        const char* name;
        Value first, second;
        size_t values;  // 1: the two are one value by the documented identity
    };
    const std::string long_a = std::string(KEPT, 'p') + "tail a", long_b = std::string(KEPT, 'p') + "tail b";
    // A number's hash is a bijection of its bits, so two numbers never share one; a text may
    // share its hash with a number or another text.
    const Case cases[] = {
        // A number's bits and a text's place in the arena are both 0 here.
        {"a zero, then an empty text", num(0.0), txt(""), 2},
        {"an empty text, then a zero", txt(""), num(0.0), 2},
        {"two texts", txt("x"), txt("y"), 2},
        {"a text and its prefix", txt("ab"), txt("a"), 2},
        {"long texts of two lengths", txt(long_a), txt(long_a + "!"), 2},
        {"long texts alike in length and kept bytes", txt(long_a), txt(long_b), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t hash = !c.first.is_text ? hash_number(c.first.number)
                              : !c.second.is_text ? hash_number(c.second.number)
                                                  : 42;
        const auto add_forced = [hash](FV& s, const Value& v, int times) {
            for (int i = 0; i < times; ++i) {
                if (v.is_text) {
                    s.add_text(hash, v.text.data(), v.text.size());
                } else {
                    s.add_number(hash, v.number);
                }
            }
        };
        // The first value is looked up again once the second is held.
        FV one, other;
        add_forced(one, c.first, 1);
        add_forced(one, c.second, 3);
        add_forced(one, c.first, 1);
        add_forced(other, c.second, 3);
        FV merged;
        add_forced(merged, c.first, 2);
        merged.merge(other);
        for (const FV* s : {&one, &merged}) {
            ASSERT_EQ(s->size(), c.values);
            const std::vector<FV::Entry> top = s->top(2);
            if (c.values == 1) {
                EXPECT_EQ(top[0].count, 5);
                continue;
            }
            EXPECT_EQ(key_of(top[0]), shown_key(c.second));
            EXPECT_EQ(top[0].count, 3);
            EXPECT_EQ(key_of(top[1]), shown_key(c.first));
            EXPECT_EQ(top[1].count, 2);
        }
    }

    // Many texts on one hash, through the table's growth: one long probe chain, still exact.
    FV chain;
    std::map<std::string, int64_t> expected;
    for (int i = 0; i < 3000; ++i) {
        const std::string x = std::to_string((i * 37) % 300);
        chain.add_text(7, x.data(), x.size());
        ++expected[x];
    }
    ASSERT_EQ(chain.size(), expected.size());
    for (const FV::Entry& e : chain.top(chain.size())) EXPECT_EQ(e.count, expected[e.text]) << e.text;
}

// --- beyond the capacity ----------------------------------------------------------------------

struct ZipfStream {
    std::vector<Value> values;
    std::vector<int64_t> counts;        // by rank
    std::map<Key, size_t> rank_of_key;  // a value's rank
};

// Value of rank r: a number, a short text or (every seventh) a text longer than the kept bytes
// whose kept prefix is its own.
Value zipf_value(size_t r) {
    if (r % 3 == 0) return num(-0.25 * static_cast<double>(r));
    // Built by appending: gcc 12 warns wrongly on a literal + std::string here.
    std::string text(r % 7 == 1 ? "long " : "t");
    text += std::to_string(r);
    if (r % 7 == 1) text.append(KEPT, '.');
    return txt(std::move(text));
}

ZipfStream zipf_stream(size_t n, size_t distinct, double exponent, uint64_t seed) {
    std::vector<double> cumulative(distinct);
    double sum = 0;
    for (size_t r = 0; r < distinct; ++r) cumulative[r] = sum += std::pow(static_cast<double>(r + 1), -exponent);
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> uniform(0.0, sum);
    ZipfStream z;
    z.counts.assign(distinct, 0);
    for (size_t r = 0; r < distinct; ++r) z.rank_of_key[shown_key(zipf_value(r))] = r;
    for (size_t i = 0; i < n; ++i) {
        size_t r = static_cast<size_t>(std::upper_bound(cumulative.begin(), cumulative.end(), uniform(rng)) -
                                       cumulative.begin());
        r = std::min(r, distinct - 1);
        ++z.counts[r];
        z.values.push_back(zipf_value(r));
    }
    return z;
}

// Every reported count within [true - max_error, true], every value above max_error reported,
// the error within total / PURGE_KEEPS.
void expect_within_bound(const FV& s, const ZipfStream& z) {
    EXPECT_EQ(s.total(), static_cast<int64_t>(z.values.size()));
    EXPECT_LE(s.size(), FV::CAPACITY);
    const int64_t err = s.max_error();
    EXPECT_LE(err, s.total() / static_cast<int64_t>(FV::PURGE_KEEPS));
    std::set<size_t> reported;
    int64_t held = 0;
    for (const FV::Entry& e : s.top(s.size())) {
        const auto it = z.rank_of_key.find(key_of(e));
        ASSERT_NE(it, z.rank_of_key.end()) << "a value that was never added";
        const int64_t truth = z.counts[it->second];
        EXPECT_LE(e.count, truth) << it->second;
        EXPECT_GE(e.count + err, truth) << it->second;
        reported.insert(it->second);
        held += e.count;
    }
    EXPECT_LE(held + err * static_cast<int64_t>(FV::PURGE_KEEPS), s.total());
    for (size_t r = 0; r < z.counts.size(); ++r) {
        if (z.counts[r] > err) {
            EXPECT_TRUE(reported.count(r)) << "rank " << r << " of count " << z.counts[r];
        }
    }
}

const ZipfStream& big_zipf() {
    static const ZipfStream z = zipf_stream(1000000, 100000, 1.1, 11);
    return z;
}

TEST(FrequentValuesOverflow, ZipfStreamStaysWithinTheBound) {
    const ZipfStream& z = big_zipf();
    const FV s = sketch_of(z.values);
    ASSERT_TRUE(s.overflowed());
    expect_within_bound(s, z);
    // The fixture is strong enough to ask for the true top 10.
    std::vector<int64_t> sorted = z.counts;
    std::sort(sorted.rbegin(), sorted.rend());
    EXPECT_GT(sorted[9], s.max_error());
}

// The summary written out plainly: a map of counts, purged by sorting them all.
struct PlainModel {
    std::map<Key, std::pair<Value, int64_t>> held;
    int64_t error = 0;

    void add(const Value& v, int64_t count) {
        auto [it, fresh] = held.try_emplace(key_of(v), v, 0);
        it->second.second += count;
        purge_past_capacity();
    }
    // Past CAPACITY values, takes the median of all counts from each and drops those it ends.
    void purge_past_capacity() {
        if (held.size() <= FV::CAPACITY) return;
        std::vector<int64_t> counts;
        for (const auto& [k, vc] : held) counts.push_back(vc.second);
        std::sort(counts.begin(), counts.end());
        const int64_t median = counts[counts.size() / 2];
        error += median;
        std::erase_if(held, [median](auto& kv) { return kv.second.second <= median; });
        for (auto& [k, vc] : held) vc.second -= median;
    }
    std::vector<std::pair<Value, int64_t>> ordered() const {
        std::vector<std::pair<Value, int64_t>> out;
        for (const auto& [k, vc] : held) out.push_back(vc);
        std::sort(out.begin(), out.end(), expected_before);
        return out;
    }
    // The union of both, purged once by the median of all its counts when it holds more
    // than CAPACITY values.
    void merge(const PlainModel& other) {
        error += other.error;
        for (const auto& [k, vc] : other.held) {
            auto [it, fresh] = held.try_emplace(k, vc.first, 0);
            it->second.second += vc.second;
        }
        purge_past_capacity();
    }
};

void expect_like_model(const FV& s, const PlainModel& m) {
    const auto expected = m.ordered();
    EXPECT_EQ(s.max_error(), m.error);
    ASSERT_EQ(s.size(), expected.size());
    const std::vector<FV::Entry> top = s.top(s.size());
    for (size_t i = 0; i < top.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "rank " << i);
        EXPECT_EQ(key_of(top[i]), shown_key(expected[i].first));
        EXPECT_EQ(top[i].count, expected[i].second);
    }
}

TEST(FrequentValuesOverflow, PurgesMatchAPlainModel) {
    // Purges whose median is 1 (every value dropped), just below and above 64, and in the
    // hundreds; kept texts short, long and empty, among numbers. Values come in runs, so
    // their counts are whole when the purge comes, or shuffled (seed above 0).
    const auto counted_stream = [](size_t distinct, const std::function<int(size_t)>& times, uint64_t seed) {
        std::vector<Value> values;
        for (size_t i = 0; i < distinct; ++i) {
            repeat(values, i % 5 == 4 ? num(0.5 * static_cast<double>(i)) : zipf_value(i), times(i));
        }
        if (seed > 0) shuffle(values, seed);
        return values;
    };
    const std::pair<const char*, std::vector<Value>> cases[] = {
        {"every value once", counted_stream(5000, [](size_t) { return 1; }, 1)},
        {"counts 1 to 130", counted_stream(3000, [](size_t i) { return 1 + static_cast<int>(i % 130); }, 2)},
        {"runs of 1 to 130", counted_stream(3000, [](size_t i) { return 1 + static_cast<int>(i % 130); }, 0)},
        {"runs of 60 to 69", counted_stream(2500, [](size_t i) { return 60 + static_cast<int>(i % 10); }, 0)},
        {"runs of 63 and 64", counted_stream(1100, [](size_t i) { return 63 + static_cast<int>(i % 2); }, 0)},
        {"runs of 64 and 65", counted_stream(1100, [](size_t i) { return 64 + static_cast<int>(i % 2); }, 0)},
        {"runs in the hundreds", counted_stream(2200, [](size_t i) { return 100 + static_cast<int>(i * 7 % 97); }, 0)},
        {"zipf", zipf_stream(200000, 20000, 1.1, 9).values},
    };
    for (const auto& [name, values] : cases) {
        SCOPED_TRACE(name);
        PlainModel one;
        for (const Value& v : values) one.add(v, 1);
        const FV s = sketch_of(values);
        EXPECT_TRUE(s.overflowed());
        EXPECT_EQ(s.total(), static_cast<int64_t>(values.size()));
        expect_like_model(s, one);
        // Numbers in blocks, whose inserts grow and purge the table part way through a block.
        for (size_t block : {size_t{2}, size_t{16}, size_t{257}}) {
            SCOPED_TRACE(block);
            FV blocks;
            std::vector<double> numbers;
            std::vector<uint64_t> hashes;
            const auto flush = [&] {
                blocks.add_numbers(hashes.data(), numbers.data(), numbers.size());
                numbers.clear();
                hashes.clear();
            };
            for (const Value& v : values) {
                if (v.is_text) {
                    flush();
                    add(blocks, v);
                    continue;
                }
                numbers.push_back(v.number);
                hashes.push_back(hash_number(v.number));
                if (numbers.size() == block) flush();
            }
            flush();
            expect_like_model(blocks, one);
            EXPECT_EQ(bytes_of(blocks), bytes_of(s));
        }
        // Merges left to right of three parts.
        PlainModel merged_model;
        FV merged;
        for (size_t p = 0; p < 3; ++p) {
            const size_t begin = values.size() * p / 3, end = values.size() * (p + 1) / 3;
            PlainModel part;
            for (size_t i = begin; i < end; ++i) part.add(values[i], 1);
            merged_model.merge(part);
            merged.merge(sketch_of(values, begin, end));
        }
        expect_like_model(merged, merged_model);
    }
}

// --- merging ------------------------------------------------------------------------------------

// The sketches of `pieces` consecutive parts of the stream.
std::vector<FV> parts_of(const std::vector<Value>& values, size_t pieces) {
    std::vector<FV> parts;
    for (size_t p = 0; p < pieces; ++p) {
        parts.push_back(sketch_of(values, values.size() * p / pieces, values.size() * (p + 1) / pieces));
    }
    return parts;
}
FV merged_left_to_right(const std::vector<FV>& parts) {
    FV s;
    for (const FV& p : parts) s.merge(p);
    return s;
}
FV merged_right_to_left(const std::vector<FV>& parts) {
    FV s = parts.back();
    for (size_t p = parts.size() - 1; p-- > 0;) s.merge(parts[p]);
    return s;
}
// Pairs, then pairs of pairs.
FV merged_as_tree(std::vector<FV> parts) {
    while (parts.size() > 1) {
        std::vector<FV> next;
        for (size_t p = 0; p + 1 < parts.size(); p += 2) {
            next.push_back(parts[p]);
            next.back().merge(parts[p + 1]);
        }
        if (parts.size() % 2) next.push_back(parts.back());
        parts = std::move(next);
    }
    return parts[0];
}

using Merger = std::function<FV(const std::vector<FV>&)>;
const std::pair<const char*, Merger> MERGERS[] = {
    {"left to right", merged_left_to_right},
    {"right to left", merged_right_to_left},
    {"as a tree", merged_as_tree},
};

TEST(FrequentValuesMerge, ExactMergesGiveOnePass) {
    // Exactly CAPACITY distinct values across the parts, each part holding fewer.
    std::vector<Value> values = mixed_stream();
    const size_t mixed_distinct = counted(values).size();
    for (size_t i = 0; i + mixed_distinct < FV::CAPACITY; ++i) {
        repeat(values, i % 2 ? num(0.5 * static_cast<double>(i)) : txt(std::to_string(i)), 1 + static_cast<int>(i % 4));
    }
    shuffle(values, 3);
    const std::vector<uint8_t> one_pass = bytes_of(sketch_of(values));
    expect_exact(sketch_of(values), values);
    for (size_t pieces : {1, 2, 3, 8}) {
        const std::vector<FV> parts = parts_of(values, pieces);
        for (const auto& [name, merger] : MERGERS) {
            SCOPED_TRACE(::testing::Message() << pieces << " pieces merged " << name);
            const FV s = merger(parts);
            expect_exact(s, values);
            EXPECT_EQ(bytes_of(s), one_pass);
        }
    }

    // A sketch merged into itself counts its stream twice.
    FV twice = sketch_of(values);
    twice.merge(twice);
    std::vector<Value> doubled = values;
    doubled.insert(doubled.end(), values.begin(), values.end());
    expect_exact(twice, doubled);
}

TEST(FrequentValuesMerge, OverflowingMergesStayWithinTheBound) {
    const ZipfStream& z = big_zipf();
    for (size_t pieces : {2, 3, 8}) {
        const std::vector<FV> parts = parts_of(z.values, pieces);
        for (const auto& [name, merger] : MERGERS) {
            SCOPED_TRACE(::testing::Message() << pieces << " pieces merged " << name);
            const FV s = merger(parts);
            EXPECT_TRUE(s.overflowed());
            expect_within_bound(s, z);
        }
    }
    // Two overflowed sketches merge to the same bytes either way round: the merge depends
    // on the values and counts only.
    const std::vector<FV> halves = parts_of(z.values, 2);
    FV ab = halves[0], ba = halves[1];
    ab.merge(halves[1]);
    ba.merge(halves[0]);
    EXPECT_EQ(bytes_of(ab), bytes_of(ba));
}

// --- bytes ---------------------------------------------------------------------------------------

void put(std::vector<uint8_t>& out, uint64_t v, size_t n) {
    for (size_t i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A sketch read back is whole: counts in range, bound kept, values distinct, texts consistent,
// and its bytes stable.
void expect_consistent(const FV& s) {
    ASSERT_LE(s.size(), FV::CAPACITY);
    const std::vector<FV::Entry> top = s.top(s.size());
    ASSERT_EQ(top.size(), s.size());
    __int128 held = 0;
    std::set<std::tuple<Key, int64_t>> seen;
    for (size_t i = 0; i < top.size(); ++i) {
        const FV::Entry& e = top[i];
        EXPECT_GE(e.count, 1);
        if (i > 0) {
            EXPECT_LE(e.count, top[i - 1].count);
        }
        held += e.count;
        if (e.is_text) {
            EXPECT_GE(e.length, 0);
            EXPECT_EQ(e.truncated, e.length > static_cast<int64_t>(KEPT));
            EXPECT_EQ(e.text.size(), std::min<size_t>(static_cast<size_t>(e.length), KEPT));
            // Long texts alike in kept bytes and length may differ in their hash.
            if (!e.truncated) {
                EXPECT_TRUE(seen.insert({key_of(e), e.length}).second);
            }
        } else {
            EXPECT_TRUE(seen.insert({key_of(e), 0}).second);
        }
    }
    EXPECT_GE(s.max_error(), 0);
    EXPECT_LE(held + static_cast<__int128>(s.max_error()) * FV::PURGE_KEEPS, s.total());
    if (!s.overflowed()) {
        EXPECT_EQ(held, s.total());
    }
    const std::vector<uint8_t> bytes = bytes_of(s);
    FV again;
    std::string why;
    ASSERT_TRUE(FV::read(bytes.data(), bytes.size(), again, why)) << why;
    EXPECT_EQ(bytes_of(again), bytes);
}

TEST(FrequentValuesBytes, LayoutOfASmallSketch) {
    FV s;
    const std::string long_text(KEPT + 3, 'L');
    for (int i = 0; i < 2; ++i) s.add_number(hash_number(2.5), 2.5);
    s.add_text(hash_bytes("hi", 2), "hi", 2);
    s.add_text(0xABCDu, long_text.data(), long_text.size());

    std::vector<uint8_t> expected;
    put(expected, 1, 4);
    put(expected, 1024, 4);
    put(expected, 160, 4);
    put(expected, 4, 8);  // total
    put(expected, 0, 8);  // max error
    put(expected, 3, 4);  // values
    put(expected, 0, 1);
    put(expected, 0x4004000000000000u, 8);  // 2.5
    put(expected, 2, 8);
    // Tied texts by their bytes: 'L' before 'h'.
    put(expected, 1, 1);
    put(expected, KEPT + 3, 8);
    put(expected, 1, 8);
    put(expected, 0xABCDu, 8);
    expected.insert(expected.end(), KEPT, 'L');
    put(expected, 1, 1);
    put(expected, 2, 8);
    put(expected, 1, 8);
    expected.insert(expected.end(), {'h', 'i'});
    EXPECT_EQ(bytes_of(s), expected);

    // Appended, not replacing.
    std::vector<uint8_t> out = {9};
    s.write(out);
    EXPECT_EQ(out.size(), expected.size() + 1);
}

TEST(FrequentValuesBytes, RoundTripsAndGoesOnCounting) {
    const ZipfStream small = zipf_stream(100000, 20000, 1.2, 5);
    const std::vector<Value> later = zipf_stream(30000, 20000, 1.2, 6).values;
    const std::pair<const char*, std::vector<Value>> cases[] = {
        {"empty", {}},
        {"exact", mixed_stream()},
        {"overflowed", small.values},
    };
    for (const auto& [name, values] : cases) {
        SCOPED_TRACE(name);
        FV original = sketch_of(values);
        const std::vector<uint8_t> bytes = bytes_of(original);
        FV copy;
        copy.add_number(hash_number(1.0), 1.0);  // replaced by the read
        std::string why;
        ASSERT_TRUE(FV::read(bytes.data(), bytes.size(), copy, why)) << why;
        EXPECT_EQ(bytes_of(copy), bytes);
        EXPECT_EQ(copy.size(), original.size());
        EXPECT_EQ(copy.total(), original.total());
        EXPECT_EQ(copy.max_error(), original.max_error());
        // The copy finds its values again: the same adds give the same sketch.
        for (const Value& v : later) {
            add(original, v);
            add(copy, v);
        }
        EXPECT_EQ(bytes_of(copy), bytes_of(original));
    }
}

TEST(FrequentValuesBytes, RefusesInconsistentBlobs) {
    // 2.5 twice and "hi" once, as LayoutOfASmallSketch lays them out.
    const auto blob = [](int64_t total, int64_t error, uint32_t n, uint8_t kind, int64_t count) {
        std::vector<uint8_t> b;
        put(b, 1, 4);
        put(b, 1024, 4);
        put(b, 160, 4);
        put(b, static_cast<uint64_t>(total), 8);
        put(b, static_cast<uint64_t>(error), 8);
        put(b, n, 4);
        put(b, kind, 1);
        put(b, 0x4004000000000000u, 8);
        put(b, static_cast<uint64_t>(count), 8);
        put(b, 1, 1);
        put(b, 2, 8);
        put(b, 1, 8);
        b.insert(b.end(), {'h', 'i'});
        return b;
    };
    const auto with = [](std::vector<uint8_t> b, size_t at, uint8_t byte) {
        b[at] = byte;
        return b;
    };
    const std::vector<uint8_t> good = blob(3, 0, 2, 0, 2);
    // One of its values again, the total and the value count raised to match.
    const auto twice = [&good](size_t from, size_t length, uint8_t total) {
        std::vector<uint8_t> b = good;
        b.insert(b.end(), good.begin() + static_cast<std::ptrdiff_t>(from),
                 good.begin() + static_cast<std::ptrdiff_t>(from + length));
        b[12] = total;
        b[28] = 3;
        return b;
    };
    std::vector<uint8_t> many = good;
    many[28] = 0x01;
    many[29] = 0x04;  // 1025 values

    const std::pair<const char*, std::vector<uint8_t>> cases[] = {
        {"another version", with(good, 0, 2)},
        {"another capacity", with(good, 5, 8)},
        {"other text bytes kept", with(good, 8, 100)},
        {"a negative total", blob(-1, 0, 2, 0, 2)},
        {"a negative error", blob(3, -1, 2, 0, 2)},
        {"a kind out of range", blob(3, 0, 2, 2, 2)},
        {"a zero count", blob(1, 0, 2, 0, 0)},
        {"a negative count", blob(1, 0, 2, 0, -1)},
        {"exact counts below the total", blob(4, 0, 2, 0, 2)},
        {"exact counts above the total", blob(2, 0, 2, 0, 2)},
        {"counts and error above the total", blob(515, 1, 2, 0, 2)},
        {"a number twice", twice(32, 17, 5)},
        {"a text twice", twice(49, 19, 4)},
        {"more values than the capacity", many},
        {"a value fewer than counted", blob(3, 0, 3, 0, 2)},
        {"a byte left over", [&] { auto b = good; b.push_back(0); return b; }()},
    };
    std::string why;
    FV s;
    ASSERT_TRUE(FV::read(good.data(), good.size(), s, why)) << why;
    EXPECT_EQ(s.size(), 2u);
    // The same counts under an error that the total covers are fine.
    const std::vector<uint8_t> bounded = blob(3 + 513, 1, 2, 0, 2);
    ASSERT_TRUE(FV::read(bounded.data(), bounded.size(), s, why)) << why;
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        FV into;
        into.add_number(hash_number(4.0), 4.0);
        why.clear();
        EXPECT_FALSE(FV::read(bytes.data(), bytes.size(), into, why));
        EXPECT_FALSE(why.empty());
        // Left as it was.
        ASSERT_EQ(into.size(), 1u);
        EXPECT_EQ(into.top(1)[0].number, 4.0);
    }
}

TEST(FrequentValuesBytes, EveryCutAndByteChangeIsRefusedOrConsistent) {
    // Every kind of record once or twice, kept short as each byte takes 255 reads.
    std::vector<Value> exact;
    repeat(exact, num(2.5), 3);
    repeat(exact, num(-0.0), 1);
    repeat(exact, num(std::numeric_limits<double>::quiet_NaN()), 2);
    repeat(exact, txt(""), 1);
    repeat(exact, txt("ab"), 2);
    repeat(exact, txt(std::string(KEPT + 1, 'z')), 1);
    // Overflowed yet small: CAPACITY + 1 values once each are all purged, then the above.
    std::vector<Value> overflowed;
    for (size_t i = 0; i <= FV::CAPACITY; ++i) overflowed.push_back(num(static_cast<double>(i) + 0.5));
    overflowed.insert(overflowed.end(), exact.begin(), exact.end());
    const std::pair<const char*, std::vector<Value>> cases[] = {
        {"exact", exact},
        {"overflowed", overflowed},
    };
    for (const auto& [name, values] : cases) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> bytes = bytes_of(sketch_of(values));
        std::string why;
        for (size_t cut = 0; cut < bytes.size(); ++cut) {
            FV s;
            why.clear();
            // Exact copies keep the test from reading past a cut that it does not own.
            const std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
            ASSERT_FALSE(FV::read(prefix.data(), prefix.size(), s, why)) << cut;
            EXPECT_FALSE(why.empty());
        }
        std::vector<uint8_t> changed = bytes;
        size_t accepted = 0;
        for (size_t at = 0; at < bytes.size(); ++at) {
            for (unsigned flip = 1; flip < 256; ++flip) {
                changed[at] = static_cast<uint8_t>(bytes[at] ^ flip);
                FV s;
                why.clear();
                if (FV::read(changed.data(), changed.size(), s, why)) {
                    ++accepted;
                    expect_consistent(s);
                    if (::testing::Test::HasFailure()) FAIL() << "byte " << at << " flipped by " << flip;
                } else {
                    ASSERT_FALSE(why.empty());
                }
            }
            changed[at] = bytes[at];
        }
        EXPECT_GT(accepted, 0u);  // changed numbers and texts read as other values
    }
}

}  // namespace
}  // namespace ostra
