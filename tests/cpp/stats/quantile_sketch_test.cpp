/*
 * Checks QuantileSketch against sorted copies of the data for accuracy, and against itself for
 * determinism. While a sketch is exact its quantiles have to match tabulated numpy results bit for
 * bit; past that point a rank error of at most 1 % is allowed, in one pass or after merges of many
 * shapes. expect_consistent gathers rules that must hold in any state, such as weights adding up
 * to the count. Two sketches count as equal when bytes_of gives the same bytes for both, which the
 * later tests use for clearing, saving, loading, an older layout and damaged input.
 */
#include "stats/quantile_sketch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

#include "stats/quantile_sketch_numpy.inc"

using ostra::QuantileSketch;
using Bytes = std::vector<uint8_t>;
// Upper bound in bytes on memory_bytes(), checked during adding and after merges, for any number
// of values.
constexpr size_t MEMORY_BOUND = 32768;
// Must stay ascending: expect_consistent walks it and expects quantiles that never fall.
constexpr double QS[] = {0.01, 0.05, 0.25, 0.5, 0.75, 0.95, 0.99};

// The bytes hold the coin state as well as the items, so equal bytes mean that two sketches also
// go on alike when more values come.
Bytes bytes_of(const QuantileSketch& s) {
    Bytes out;
    s.write(out);
    return out;
}

QuantileSketch sketch_of(const std::vector<double>& values, size_t from = 0, size_t to = SIZE_MAX) {
    QuantileSketch s;
    // Adds one value at a time and clips `to` to the size, so SIZE_MAX means up to the end. Its
    // result is the one-pass reference for add_many and for merges.
    for (size_t i = from; i < std::min(to, values.size()); ++i) s.add(values[i]);
    return s;
}

// The rank error of `value` as the q-quantile of the ascending `sorted`: how far q n lies
// outside [values below it, values at or below it], over n.
double rank_error(const std::vector<double>& sorted, double value, double q) {
    // sorted must not be empty. Example: for {1, 2, 2, 2, 3} and q = 0.5 the target is 2.5. The
    // value 2 covers ranks 1 to 4, so its error is 0; the value 3 has 4 values below it, which
    // gives (4 - 2.5) / 5 = 0.3.
    const double n = static_cast<double>(sorted.size());
    const double below = static_cast<double>(std::lower_bound(sorted.begin(), sorted.end(), value) - sorted.begin());
    const double at_or_below = static_cast<double>(std::upper_bound(sorted.begin(), sorted.end(), value) - sorted.begin());
    const double target = q * n;
    return std::max({0.0, below - target, target - at_or_below}) / n;
}

// What any sketch must satisfy, read through its public surface and the level view.
void expect_consistent(const QuantileSketch& s) {
    std::vector<std::pair<double, uint64_t>> items;
    s.weighted_items(items);
    uint64_t weight = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        weight += items[i].second;
        if (i > 0) {
            ASSERT_LE(items[i - 1].first, items[i].first);
        }
    }
    // Compaction may drop items but has to pass their weight on, so the sum stays the exact number
    // of values added.
    EXPECT_EQ(weight, s.count());
    // Starts at 1, because level 0 is the buffer of incoming values and need not be sorted.
    for (uint32_t h = 1; h <= s.height(); ++h) {
        const auto [level, n] = s.level(h);
        EXPECT_TRUE(std::is_sorted(level, level + n)) << "level " << h;
    }
    EXPECT_LE(s.memory_bytes(), MEMORY_BOUND);
    if (s.count() > 0) {
        // The extremes are kept apart from the items, which compactions may have dropped them from.
        EXPECT_LE(s.quantile(0.0), items.front().first);
        EXPECT_GE(s.quantile(1.0), items.back().first);
        if (s.is_exact()) {
            EXPECT_EQ(s.quantile(0.0), items.front().first);
            EXPECT_EQ(s.quantile(1.0), items.back().first);
        }
        double previous = s.quantile(0.0);
        for (double q : QS) {
            const double v = s.quantile(q);
            EXPECT_GE(v, previous);
            previous = v;
        }
    }
}

TEST(QuantileSketch, ExactQuantilesAreNumpysToTheBit) {
    for (const NumpyTable& t : NUMPY_TABLES) {
        SCOPED_TRACE(t.name);
        const QuantileSketch s = sketch_of(t.values);
        ASSERT_TRUE(s.is_exact());
        std::vector<double> batch(std::size(NUMPY_QS));
        s.quantiles(NUMPY_QS, batch.size(), batch.data());
        for (size_t i = 0; i < std::size(NUMPY_QS); ++i) {
            SCOPED_TRACE(NUMPY_QS[i]);
            // Bit patterns catch a difference in the last place and between -0.0 and +0.0. The
            // single and the batch call must both meet the table.
            EXPECT_EQ(std::bit_cast<uint64_t>(s.quantile(NUMPY_QS[i])), std::bit_cast<uint64_t>(t.expected[i]));
            EXPECT_EQ(std::bit_cast<uint64_t>(batch[i]), std::bit_cast<uint64_t>(t.expected[i]));
        }
        std::vector<std::pair<double, uint64_t>> items;
        s.weighted_items(items);
        std::vector<double> sorted = t.values;
        std::sort(sorted.begin(), sorted.end());
        ASSERT_EQ(items.size(), sorted.size());
        for (size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i].first, sorted[i]);
            EXPECT_EQ(items[i].second, 1u);
        }
    }
}

TEST(QuantileSketch, AddManyAndMergesOfPiecesEqualOnePass) {
    // Under the limit the merge stays exact; past it, pieces that are still exact go
    // through the sketch in the same order as one pass would take their values.
    // 150000 values are sampled in blocks of 4 by the end.
    for (size_t n : {1u, 37u, 4000u, 4001u, 30000u, 150000u}) {
        const std::vector<double> values = formula_values(n);
        const Bytes one_pass = bytes_of(sketch_of(values));
        QuantileSketch many;
        // The first call takes 17 values, or all n when there are fewer, and the second call the
        // rest; the result must not depend on where the calls are split.
        many.add_many(values.data(), 17 < n ? 17 : n);
        if (n > 17) many.add_many(values.data() + 17, n - 17);
        EXPECT_EQ(bytes_of(many), one_pass) << n;
        // The shift is the exponent of the block size: 2 stands for blocks of 4, 0 for no
        // sampling.
        EXPECT_EQ(many.shift(), n == 150000 ? 2u : 0u) << n;
        for (size_t pieces : {2u, 3u, 8u}) {
            QuantileSketch merged;
            // n * p / pieces gives borders without gaps or overlaps: 37 values in 8 pieces split
            // at 4, 9, 13, 18, 23, 27 and 32. With n = 1 the first seven of 8 pieces are empty and
            // must merge as nothing.
            for (size_t p = 0; p < pieces; ++p) merged.merge(sketch_of(values, n * p / pieces, n * (p + 1) / pieces));
            EXPECT_EQ(merged.is_exact(), n <= QuantileSketch::EXACT_LIMIT);
            EXPECT_EQ(merged.count(), n);
            // Exact pieces are taken value by value; sketches merge level by level.
            if ((n + pieces - 1) / pieces <= QuantileSketch::EXACT_LIMIT) {
                // The condition's rounded-up division gives the largest piece: 4001 values in 3
                // pieces come as 1333, 1334 and 1334. Only while even that one is exact does the
                // merge have to repeat the one-pass order.
                EXPECT_EQ(bytes_of(merged), one_pass) << n << " in " << pieces;
            }
        }
    }
}

struct Distribution {
    const char* name;
    std::function<double(std::mt19937_64&)> draw;
};

std::vector<double> draw(const Distribution& d, size_t n, uint64_t seed) {
    // The generator's output is fixed by the seed, but standard libraries may turn it into
    // different values in their distributions, so expected results are worked out from the data
    // drawn, not written down.
    std::mt19937_64 rng(seed);
    std::vector<double> v(n);
    for (double& x : v) x = d.draw(rng);
    return v;
}

TEST(QuantileSketch, RankErrorWithinOnePercentInOnePassAndAfterMerges) {
    // Each lambda builds its distribution afresh, so no state but the generator's carries over
    // between draws. In pareto, 1 - u lies in (0, 1], which keeps the power finite.
    const std::vector<Distribution> distributions = {
        {"lognormal", [](std::mt19937_64& r) { return std::lognormal_distribution<double>(0.0, 2.0)(r); }},
        {"pareto", [](std::mt19937_64& r) { return std::pow(1.0 - std::uniform_real_distribution<double>()(r), -1.0 / 1.2); }},
        {"cauchy", [](std::mt19937_64& r) { return std::cauchy_distribution<double>(0.0, 1.0)(r); }},
        {"bimodal", [](std::mt19937_64& r) {
             // About 30 % of the values lie around -20 and the rest around 50, so the 0.25
             // quantile falls in the lower group and the 0.5 quantile in the upper, with a wide
             // gap between them.
             const double centre = std::bernoulli_distribution(0.3)(r) ? -20.0 : 50.0;
             return std::normal_distribution<double>(centre, 1.0)(r);
         }},
        {"constant", [](std::mt19937_64&) { return 2.5; }},
        // Few distinct values: the quantiles fall on long runs of ties.
        {"ten_values", [](std::mt19937_64& r) { return static_cast<double>(r() % 10); }},
    };
    constexpr size_t N = 1000000;
    for (const Distribution& d : distributions) {
        SCOPED_TRACE(d.name);
        const std::vector<double> values = draw(d, N, 7);
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());

        std::vector<std::pair<std::string, QuantileSketch>> results;
        QuantileSketch one;
        for (double x : values) {
            one.add(x);
            ASSERT_LE(one.memory_bytes(), MEMORY_BOUND);
        }
        results.emplace_back("one pass", one);
        for (size_t pieces : {2u, 3u, 8u}) {
            QuantileSketch merged;
            for (size_t p = 0; p < pieces; ++p) {
                merged.merge(sketch_of(values, N * p / pieces, N * (p + 1) / pieces));
                ASSERT_LE(merged.memory_bytes(), MEMORY_BOUND);
            }
            results.emplace_back(std::to_string(pieces) + " pieces", merged);
        }
        // A tree of 16 pieces of unequal sizes, some small enough to stay exact.
        std::vector<QuantileSketch> level;
        for (size_t p = 0, at = 0; p < 16; ++p) {
            // Pieces 0, 4, 8 and 12 hold 1000 values, the eleven others before the last 71428
            // each, and the last takes the remaining 210292.
            const size_t end = p == 15 ? N : at + (p % 4 == 0 ? 1000 : N / 14);
            level.push_back(sketch_of(values, at, end));
            at = end;
        }
        while (level.size() > 1) {
            std::vector<QuantileSketch> up;
            // Pairs without a remainder: 16 pieces go to 8, 4, 2, 1. A number of pieces that is
            // not a power of two would lose its last one in some round.
            for (size_t i = 0; i + 1 < level.size(); i += 2) {
                up.push_back(level[i]);
                up.back().merge(level[i + 1]);
            }
            level.swap(up);
        }
        results.emplace_back("tree", level[0]);

        for (const auto& [how, s] : results) {
            SCOPED_TRACE(how);
            EXPECT_FALSE(s.is_exact());
            EXPECT_EQ(s.count(), N);
            expect_consistent(s);
            EXPECT_EQ(s.quantile(0.0), sorted.front());
            EXPECT_EQ(s.quantile(1.0), sorted.back());
            // 0.01 is a share of all ranks: with a million values the answer may be off by 10000
            // places.
            for (double q : QS) EXPECT_LE(rank_error(sorted, s.quantile(q), q), 0.01) << "q = " << q;
        }
    }
}

// Long streams go through the sampler below level 0: at every percentile, in one pass and
// merged from pieces, whatever the values and their order, the rank error stays within 1 %.
TEST(QuantileSketch, LongSampledStreamsStayWithinOnePercentAtEveryPercentile) {
    const auto lognormal = [](std::mt19937_64& r) { return std::lognormal_distribution<double>(0.0, 2.0)(r); };
    const std::vector<Distribution> distributions = {
        {"lognormal", lognormal},
        {"pareto", [](std::mt19937_64& r) { return std::pow(1.0 - std::uniform_real_distribution<double>()(r), -1.0 / 1.2); }},
        {"bimodal", [](std::mt19937_64& r) {
             const double centre = std::bernoulli_distribution(0.3)(r) ? -20.0 : 50.0;
             return std::normal_distribution<double>(centre, 1.0)(r);
         }},
        {"ascending", lognormal},
        {"descending", lognormal},
    };
    constexpr size_t N = 3000000;
    std::vector<double> qs;
    for (int i = 1; i <= 99; ++i) qs.push_back(i / 100.0);
    for (const Distribution& d : distributions) {
        SCOPED_TRACE(d.name);
        std::vector<double> values = draw(d, N, 5);
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        // The two sorted streams are picked out by name; under another name their rows above would
        // be tested as plain unsorted lognormal data.
        if (std::string(d.name) == "ascending") values = sorted;
        if (std::string(d.name) == "descending") values.assign(sorted.rbegin(), sorted.rend());
        for (size_t pieces : {1u, 2u, 3u, 8u}) {
            SCOPED_TRACE(std::to_string(pieces) + " pieces");
            QuantileSketch s;
            for (size_t p = 0; p < pieces; ++p) s.merge(sketch_of(values, N * p / pieces, N * (p + 1) / pieces));
            ASSERT_EQ(s.count(), N);
            // Blocks are sampled: level 0's items weigh more than 1.
            EXPECT_GT(s.shift(), 0u);
            expect_consistent(s);
            EXPECT_EQ(s.quantile(0.0), sorted.front());
            EXPECT_EQ(s.quantile(1.0), sorted.back());
            std::vector<double> found(qs.size());
            s.quantiles(qs.data(), qs.size(), found.data());
            for (size_t i = 0; i < qs.size(); ++i) {
                EXPECT_LE(rank_error(sorted, found[i], qs[i]), 0.01) << "q = " << qs[i];
            }
        }
    }
}

// Pieces of a column sample blocks of different sizes (or none, or are still exact): merged
// in any order, each side's items keep their weights and the quantiles stay within 1 %.
TEST(QuantileSketch, SketchesSamplingDifferentBlocksMerge) {
    const std::vector<double> values = draw({"lognormal", [](std::mt19937_64& r) {
                                                 return std::lognormal_distribution<double>(0.0, 2.0)(r);
                                             }},
                                            600000, 9);
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    // Exact, a sketch that does not sample, blocks of 2, of 8, of 2.
    const size_t ends[] = {3000, 23000, 123000, 523000, 600000};
    const uint32_t shifts[] = {0, 0, 1, 3, 1};
    std::vector<QuantileSketch> pieces;
    for (size_t p = 0, from = 0; p < std::size(ends); from = ends[p++]) {
        pieces.push_back(sketch_of(values, from, ends[p]));
        // Guards the premise of the test: if a piece sampled with another block size, the merges
        // below would no longer cover these mixes.
        ASSERT_EQ(pieces.back().shift(), shifts[p]) << "piece " << p;
    }
    std::vector<std::pair<std::string, QuantileSketch>> results;
    QuantileSketch forward, backward;
    for (size_t p = 0; p < pieces.size(); ++p) {
        forward.merge(pieces[p]);
        backward.merge(pieces[pieces.size() - 1 - p]);
        expect_consistent(forward);
        expect_consistent(backward);
    }
    results.emplace_back("forward", forward);
    results.emplace_back("backward", backward);
    // The largest piece into each of the others in turn.
    for (size_t p : {0u, 1u, 2u, 4u}) {
        // For p = 1 the order is 1, 3, 0, 2, 4: a sketch without sampling takes in the one with
        // the largest blocks, then the others follow.
        QuantileSketch s = pieces[p];
        s.merge(pieces[3]);
        for (size_t q = 0; q < pieces.size(); ++q) {
            if (q != p && q != 3) s.merge(pieces[q]);
        }
        results.emplace_back("piece " + std::to_string(p) + " first", s);
    }
    for (const auto& [how, s] : results) {
        SCOPED_TRACE(how);
        EXPECT_EQ(s.count(), values.size());
        expect_consistent(s);
        for (int i = 1; i <= 99; ++i) {
            const double q = i / 100.0;
            EXPECT_LE(rank_error(sorted, s.quantile(q), q), 0.01) << "q = " << q;
        }
    }
}

// -0.0 and +0.0 compare equal: the smallest or largest value is the first of them to come,
// whichever way add_many splits its work.
TEST(QuantileSketch, TiedZerosAsExtremesAreTheFirstToCome) {
    const std::vector<std::vector<double>> cases = {
        {5.0, 7.0, 0.0, -0.0, 3.0},
        {5.0, 7.0, -0.0, 0.0, 3.0},
        {5.0, 0.0, 7.0, -0.0, 2.0, 0.0, 9.0},
        {-5.0, -7.0, 0.0, -0.0, -3.0},
        {-5.0, -7.0, -0.0, 0.0, -3.0},
        {-5.0, -0.0, -7.0, 0.0, -2.0, -0.0, -9.0, 0.0},
    };
    const auto bits = [](double x) { return std::bit_cast<uint64_t>(x); };
    for (const std::vector<double>& values : cases) {
        // Strict comparisons keep the first of equal values. In {5, 7, 0.0, -0.0, 3} the +0.0
        // becomes lo and the -0.0 after it does not replace it, since the two compare equal.
        double lo = values[0], hi = values[0];
        for (double x : values) {
            if (x < lo) lo = x;
            if (x > hi) hi = x;
        }
        // Past the exact limit too, with these values first.
        std::vector<double> longer = values;
        // Repeats the values in a cycle from the first, so the earliest zero and with it the
        // expected extremes stay the same.
        for (size_t i = 0; i < QuantileSketch::EXACT_LIMIT + 100; ++i) longer.push_back(values[i % values.size()]);
        const std::vector<double>* both[] = {&values, &longer};
        for (const std::vector<double>* v : both) {
            // Values added one by one first move the place in the data where add_many starts its
            // work.
            for (size_t first : {size_t{0}, size_t{1}, size_t{2}}) {
                SCOPED_TRACE(std::to_string(values.size()) + " values, " + std::to_string(v->size()) + " added after " +
                             std::to_string(first) + " one by one");
                QuantileSketch s;
                for (size_t i = 0; i < first; ++i) s.add((*v)[i]);
                s.add_many(v->data() + first, v->size() - first);
                EXPECT_EQ(bits(s.quantile(0.0)), bits(lo));
                EXPECT_EQ(bits(s.quantile(1.0)), bits(hi));
                EXPECT_EQ(bytes_of(s), bytes_of(sketch_of(*v)));
            }
        }
    }
}

// Values whose keys differ in few bits, in bits far apart, or only in sign: level 0's sort
// must order them all. Each level is checked ascending, every item must be one of the
// values (by its bits, as often at most as it came) and the extremes must be the first
// smallest and largest a plain loop finds, -0.0 and +0.0 told apart.
TEST(QuantileSketch, LevelsHoldTheValuesInOrderWhateverBitsTheyDifferIn) {
    const double one = 1.0;
    const auto ulps_above = [](double x, uint64_t k) {
        // For a positive finite double, adding k to the bits gives the k-th larger double:
        // ulps_above(1.0, 1) is 1 + 2^-52. With a negative x it would move down, away from zero.
        return std::bit_cast<double>(std::bit_cast<uint64_t>(x) + k);
    };
    const std::vector<Distribution> distributions = {
        // Ties on all high bits but for a rare far outlier: the sort's runs of equal high bits.
        {"ulps_above_one_and_an_outlier", [&](std::mt19937_64& r) {
             // The outlier comes about once in 500 draws; the others are 1.0 plus fewer than
             // 1000000 steps of 2^-52 and share their high bits.
             return r() % 500 == 0 ? 1e300 : ulps_above(one, r() % 1000000);
         }},
        {"ulps_apart_at_every_scale", [&](std::mt19937_64& r) {
             // Powers from 2^-1000 to 2^1000. The cast precedes the subtraction because the
             // unsigned remainder would wrap below zero.
             const double base = std::ldexp(1.0, static_cast<int>(r() % 2001) - 1000);
             return (r() & 1 ? -1.0 : 1.0) * ulps_above(base, r() % 4);
         }},
        {"signed_zeros_and_subnormals", [](std::mt19937_64& r) {
             const double v[] = {-0.0, 0.0, 5e-324, -5e-324, 1e-310, -1e-310, 2.2250738585072014e-308};
             return v[r() % 7];
         }},
        {"any_finite_bits", [](std::mt19937_64& r) {
             // Redraws until the bits are finite: one pattern in 2048 has all exponent bits set
             // and is an infinity or a NaN.
             for (;;) {
                 const double x = std::bit_cast<double>(r());
                 if (std::isfinite(x)) return x;
             }
         }},
        {"two_neighbours", [&](std::mt19937_64& r) { return r() & 1 ? one : ulps_above(one, 1); }},
        {"zeros_at_the_bottom", [](std::mt19937_64& r) {
             return r() % 3 == 0 ? (r() & 1 ? -0.0 : 0.0) : static_cast<double>(r() % 50 + 1);
         }},
        {"zeros_at_the_top", [](std::mt19937_64& r) {
             return r() % 3 == 0 ? (r() & 1 ? -0.0 : 0.0) : -static_cast<double>(r() % 50 + 1);
         }},
    };
    // Exceeds the exact limit by more than nine times the capacity of level 0, so level 0 has to
    // be sorted and emptied repeatedly.
    constexpr size_t N = QuantileSketch::EXACT_LIMIT + 9 * QuantileSketch::LEVEL0_CAPACITY + 5;
    const auto bits = [](double x) { return std::bit_cast<uint64_t>(x); };
    for (const Distribution& d : distributions) {
        SCOPED_TRACE(d.name);
        const std::vector<double> values = draw(d, N, 11);
        QuantileSketch blocks;
        for (size_t i = 0; i < N; i += 16) blocks.add_many(values.data() + i, std::min<size_t>(16, N - i));
        const QuantileSketch one_by_one = sketch_of(values);
        EXPECT_EQ(bytes_of(blocks), bytes_of(one_by_one));
        expect_consistent(one_by_one);
        std::vector<uint64_t> held;
        for (uint32_t h = 0; h <= one_by_one.height(); ++h) {
            const auto [level, n] = one_by_one.level(h);
            for (size_t i = 0; i < n; ++i) held.push_back(bits(level[i]));
        }
        std::vector<uint64_t> given;
        for (double x : values) given.push_back(bits(x));
        std::sort(held.begin(), held.end());
        std::sort(given.begin(), given.end());
        // std::includes needs both lists in the same order, hence the two sorts on bits and not on
        // doubles, for which -0.0 and +0.0 tie.
        EXPECT_TRUE(std::includes(given.begin(), given.end(), held.begin(), held.end()));
        double lo = values[0], hi = values[0];
        for (double x : values) {
            if (x < lo) lo = x;
            if (x > hi) hi = x;
        }
        EXPECT_EQ(bits(one_by_one.quantile(0.0)), bits(lo));
        EXPECT_EQ(bits(one_by_one.quantile(1.0)), bits(hi));
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        for (double q : QS) EXPECT_LE(rank_error(sorted, one_by_one.quantile(q), q), 0.01) << "q = " << q;
    }
}

TEST(QuantileSketch, MemoryStaysBoundedThroughTheSwitchAndMerges) {
    QuantileSketch s;
    size_t most = 0;
    const std::vector<double> values = formula_values(QuantileSketch::EXACT_LIMIT + 10);
    for (double x : values) {
        s.add(x);
        // The peak counts, not the final size, because the change from exact values to levels may
        // need room for both at once.
        most = std::max(most, s.memory_bytes());
    }
    EXPECT_LE(most, MEMORY_BOUND);
    // Two sketches of one column merged: the result keeps one buffer's size.
    QuantileSketch other = sketch_of(values);
    s.merge(other);
    // Merging a sketch into itself must not read items it has already changed. The count goes from
    // n to 2n and then to 4n.
    s.merge(s);
    EXPECT_LE(s.memory_bytes(), MEMORY_BOUND);
    EXPECT_EQ(s.count(), 4 * values.size());
    expect_consistent(s);
}

TEST(QuantileSketch, ClearGivesAFreshSketch) {
    const std::vector<double> values = formula_values(9000);
    QuantileSketch s = sketch_of(values);
    s.clear();
    EXPECT_EQ(bytes_of(s), bytes_of(QuantileSketch{}));
    for (size_t n : {10u, 9000u}) {
        s.clear();
        for (size_t i = 0; i < n; ++i) s.add(values[i]);
        EXPECT_EQ(bytes_of(s), bytes_of(sketch_of(values, 0, n))) << n;
        EXPECT_LE(s.memory_bytes(), MEMORY_BOUND);
    }
}

// Sketches of every shape: empty, exact, exact at the limit, just past it, far past it,
// merged from sketches.
std::vector<QuantileSketch> sample_sketches() {
    // Tests pick sketches from this list by index, so the order matters: 1 is a small exact one, 2
    // exact at the limit, 3 just past it, 4 the sampled one of 200000 values, 5 the merged one.
    // New entries belong at the end.
    std::vector<QuantileSketch> out;
    out.emplace_back();
    out.push_back(sketch_of({-0.0, 1.5, -7.25}));
    out.push_back(sketch_of(formula_values(QuantileSketch::EXACT_LIMIT)));
    out.push_back(sketch_of(formula_values(QuantileSketch::EXACT_LIMIT + 1)));
    const std::vector<double> many = draw({"lognormal", [](std::mt19937_64& r) {
                                               return std::lognormal_distribution<double>(0.0, 2.0)(r);
                                           }},
                                          200000, 3);
    out.push_back(sketch_of(many));
    QuantileSketch merged = sketch_of(many, 0, 70000);
    merged.merge(sketch_of(many, 70000));
    out.push_back(merged);
    return out;
}

TEST(QuantileSketch, BytesRoundTripToTheSameSketch) {
    const std::vector<double> more = formula_values(6000);
    for (const QuantileSketch& s : sample_sketches()) {
        SCOPED_TRACE(s.count());
        const Bytes bytes = bytes_of(s);
        QuantileSketch back;
        std::string why;
        ASSERT_TRUE(QuantileSketch::read(bytes.data(), bytes.size(), back, why)) << why;
        EXPECT_EQ(bytes_of(back), bytes);
        EXPECT_EQ(back.is_exact(), s.is_exact());
        if (s.count() > 0) {
            for (double q : QS) EXPECT_EQ(back.quantile(q), s.quantile(q));
        }
        // The coin state travels too: both go on to the same sketch.
        QuantileSketch original = s;
        original.add_many(more.data(), more.size());
        back.add_many(more.data(), more.size());
        EXPECT_EQ(bytes_of(back), bytes_of(original));
        // Bytes appended after others.
        Bytes prefixed = {1, 2, 3};
        s.write(prefixed);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), prefixed.begin() + 3));
    }
}

// Field offsets of the layout written out in quantile_sketch.hpp.
constexpr size_t AT_VERSION = 8, AT_K = 12, AT_COUNT = 20, AT_MIN = 28, AT_HEIGHT = 52, AT_FILL = 56, AT_SHIFT = 60,
                 AT_SAMPLED = 64, HEADER = 68;

void put(Bytes& b, size_t at, uint64_t v, size_t n) {
    // Overwrites n bytes in place, lowest first, so the length of the bytes does not change; at +
    // n must lie within them.
    for (size_t i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
uint64_t get(const Bytes& b, size_t at, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(b[at + i]) << (8 * i);
    return v;
}
// Where the items start and the first upper level's items.
size_t items_at(const Bytes& b) { return HEADER + 4 * (get(b, AT_HEIGHT, 4) == 0xFFFFFFFF ? 0 : get(b, AT_HEIGHT, 4)); }
// Level sizes of 4 bytes each follow the header, none if the height field is 0xFFFFFFFF; then come
// level 0's items and the upper levels' items, 8 bytes each. With height 2 and fill 10, items
// start at 68 + 8 = 76 and upper items at 76 + 80 = 156.
size_t upper_items_at(const Bytes& b) { return items_at(b) + 8 * get(b, AT_FILL, 4); }

// Layout 1 bytes, written before level 0 could be sampled, of a sketch that has not
// sampled: the same fields without the shift and the sampled items' count.
Bytes as_layout1(const Bytes& b) {
    // Both fields have to be zero, as layout 1 has no place for them and dropping other values
    // would change the sketch.
    EXPECT_EQ(get(b, AT_SHIFT, 4), 0u);
    EXPECT_EQ(get(b, AT_SAMPLED, 4), 0u);
    Bytes out = b;
    // Takes out bytes 60 to 67, which leaves a header of 60 bytes.
    out.erase(out.begin() + AT_SHIFT, out.begin() + HEADER);
    put(out, AT_VERSION, 1, 4);
    return out;
}

uint64_t fnv1a(const Bytes& b) {
    uint64_t h = 0xcbf29ce484222325ull;
    // 64-bit FNV-1a: XOR first, then multiply. The unsigned product wraps modulo 2^64 by
    // definition.
    for (uint8_t c : b) h = (h ^ c) * 0x100000001b3ull;
    return h;
}

TEST(QuantileSketch, Layout1BytesReadIntoTheSameSketch) {
    const std::vector<double> values = formula_values(60000);
    QuantileSketch merged = sketch_of(values, 0, 25000);
    const QuantileSketch rest = sketch_of(values, 25000);
    merged.merge(rest);
    // The same piece goes in twice, for 25000 + 35000 + 35000 = 95000 values; as_layout1 needs
    // this merged sketch to be still without sampling.
    merged.merge(rest);
    // Size and FNV-1a of the layout 1 bytes the build before sampling wrote for these: below
    // 2^(SAMPLE_BITS + 1) values a sketch is the same, bit for bit.
    struct Case {
        const char* name;
        QuantileSketch sketch;
        size_t size;
        uint64_t fnv;
    };
    const std::vector<Case> cases = {
        {"60000 values in one pass", sketch_of(values), 11992, 0xfa914dad1a2b6cb7ull},
        {"25000 and 35000 twice, merged", merged, 12760, 0x0646068c2de8c211ull},
    };
    const std::vector<double> more = formula_values(90000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = bytes_of(c.sketch);
        const Bytes old = as_layout1(bytes);
        EXPECT_EQ(old.size(), c.size);
        // Ties the written bytes to fixed results, so a change in compaction, in the use of the
        // coin or in formula_values shows here even if reading and writing still agree with each
        // other.
        EXPECT_EQ(fnv1a(old), c.fnv);
        QuantileSketch back;
        std::string why;
        ASSERT_TRUE(QuantileSketch::read(old.data(), old.size(), back, why)) << why;
        EXPECT_EQ(bytes_of(back), bytes);
        // Both go on alike, past the point where sampling starts.
        QuantileSketch original = c.sketch;
        original.add_many(more.data(), more.size());
        back.add_many(more.data(), more.size());
        EXPECT_GT(back.shift(), 0u);
        EXPECT_EQ(bytes_of(back), bytes_of(original));
    }
    for (const QuantileSketch& s : sample_sketches()) {
        // A sketch that samples cannot be written in layout 1; among the samples this skips at
        // least the one of 200000 values.
        if (s.shift() > 0) continue;
        SCOPED_TRACE(s.count());
        const Bytes old = as_layout1(bytes_of(s));
        QuantileSketch back;
        std::string why;
        ASSERT_TRUE(QuantileSketch::read(old.data(), old.size(), back, why)) << why;
        EXPECT_EQ(bytes_of(back), bytes_of(s));
        // Cut short, layout 1 bytes are refused as layout 2's are.
        for (size_t n : {size_t{59}, old.size() - 1}) {
            // 59 is one byte less than the layout 1 header of 60 bytes.
            EXPECT_FALSE(QuantileSketch::read(old.data(), n, back, why)) << n;
        }
    }
}

TEST(QuantileSketch, ReadRefusesBrokenBytesSayingWhy) {
    const std::vector<QuantileSketch> sketches = sample_sketches();
    const Bytes exact = bytes_of(sketches[1]);
    const Bytes kll = bytes_of(sketches[4]);
    const Bytes unsampled = bytes_of(sketches[3]);
    const double nan = std::nan("");
    struct Case {
        const char* name;
        const Bytes& base;
        std::function<void(Bytes&)> damage;
        // A part of the message, which tells that the read failed on the intended rule and not on
        // another one broken by the same damage. Raising a level size by 100000, for example, also
        // makes the bytes too short for it.
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"another magic", exact, [](Bytes& b) { b[0] = 'X'; }, "do not start"},
        {"a later version", exact, [](Bytes& b) { put(b, AT_VERSION, 3, 4); }, "layout version 3"},
        {"another K", kll, [](Bytes& b) { put(b, AT_K, 200, 4); }, "K = 200"},
        {"weights short of the count", kll, [](Bytes& b) { put(b, AT_COUNT, get(b, AT_COUNT, 8) + 1, 8); }, "sum"},
        {"an exact count apart from its values", exact, [](Bytes& b) { put(b, AT_COUNT, 2, 8); }, "sum"},
        {"a NaN among exact values", exact,
         [nan](Bytes& b) { put(b, items_at(b) + 8, std::bit_cast<uint64_t>(nan), 8); }, "not a finite"},
        {"an infinite item", kll,
         [](Bytes& b) { put(b, upper_items_at(b), std::bit_cast<uint64_t>(-std::numeric_limits<double>::infinity()), 8); }, "not a finite"},
        {"a level out of order", kll,
         [](Bytes& b) {
             const size_t at = upper_items_at(b);
             // The swap breaks the order only when the two items differ, so this base must not
             // start its first upper level with a tie.
             const uint64_t first = get(b, at, 8);
             put(b, at, get(b, at + 8, 8), 8);
             put(b, at + 8, first, 8);
         },
         "ascending"},
        {"a level 0 past its capacity", kll, [](Bytes& b) { put(b, AT_FILL, 5000, 4); }, "more than"},
        {"levels past their capacities", kll,
         [](Bytes& b) { put(b, HEADER, get(b, HEADER, 4) + 100000, 4); }, "more than"},
        {"too many levels", kll, [](Bytes& b) { put(b, AT_HEIGHT, 63, 4); }, "levels above"},
        {"a minimum above an item", kll,
         [](Bytes& b) { put(b, AT_MIN, std::bit_cast<uint64_t>(1e300), 8); }, "bound"},
        {"an exact minimum that is not the values'", exact,
         [](Bytes& b) { put(b, AT_MIN, std::bit_cast<uint64_t>(-100.0), 8); }, "minimum"},
        {"a byte past the end", kll, [](Bytes& b) { b.push_back(0); }, "past its last"},
        {"a header cut short", exact, [](Bytes& b) { b.resize(HEADER - 1); }, "header"},
        {"blocks past the largest", kll, [](Bytes& b) { put(b, AT_SHIFT, 9, 4); }, "at most 2^8"},
        {"an exact sketch that samples", exact, [](Bytes& b) { put(b, AT_SHIFT, 1, 4); }, "an exact one samples none"},
        {"a sampled level 0 past its capacity", kll, [](Bytes& b) { put(b, AT_SAMPLED, 768, 4); }, "fewer than 768"},
        {"sampled items without sampling", unsampled, [](Bytes& b) { put(b, AT_SAMPLED, 1, 4); }, "it holds none"},
        {"more sampled items than the buffer", kll,
         [](Bytes& b) { put(b, AT_SAMPLED, get(b, AT_FILL, 4) + 1, 4); }, "no more than its buffer"},
        // Blocks of 4 behind one item end at 1021: a full buffer leaves a partial block behind.
        {"values waiting past whole blocks", kll,
         [](Bytes& b) {
             // One sampled item leaves 1023 waiting values, and 1023 = 255 * 4 + 3, so three are
             // over.
             put(b, AT_SAMPLED, 1, 4);
             put(b, AT_FILL, 1024, 4);
         },
         "whole blocks"},
    };
    // The rows above rely on these shifts: blocks of 4 in kll and no sampling in unsampled. A
    // change in sample_sketches has to be carried over to them.
    ASSERT_EQ(get(kll, AT_SHIFT, 4), 2u);
    ASSERT_EQ(get(unsampled, AT_SHIFT, 4), 0u);
    for (const Case& c : cases) {
        Bytes b = c.base;
        c.damage(b);
        // The target starts with values of its own, so a refused read that cleared or partly
        // filled it would show in the bytes.
        QuantileSketch into = sketches[2];
        const Bytes before = bytes_of(into);
        std::string why;
        EXPECT_FALSE(QuantileSketch::read(b.data(), b.size(), into, why)) << c.name;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.name << ": " << why;
        EXPECT_EQ(bytes_of(into), before) << c.name << ": a refused read changed the sketch";
    }
}

TEST(QuantileSketch, CutOrCorruptedBytesAreRefusedOrStayConsistent) {
    const std::vector<QuantileSketch> sketches = sample_sketches();
    const std::vector<double> more = formula_values(700);
    for (size_t which : {1u, 3u, 5u}) {
        const Bytes good = bytes_of(sketches[which]);
        std::string why;
        QuantileSketch into;
        for (size_t n = 0; n < good.size(); ++n) {
            // Every cut has to be refused, since the header states how many items must follow.
            ASSERT_FALSE(QuantileSketch::read(good.data(), n, into, why)) << "cut at " << n;
        }
        size_t accepted = 0;
        // Every byte of the header and the level sizes, the first items, then a sample.
        for (size_t at = 0; at < good.size(); at += at < items_at(good) + 64 ? 1 : 29) {
            // XOR with 0x01 changes the lowest bit, 0x40 a high one and 0xFF all eight, so small
            // and large errors both occur.
            for (uint8_t flip : {uint8_t{0x01}, uint8_t{0x40}, uint8_t{0xFF}}) {
                Bytes b = good;
                b[at] ^= flip;
                if (!QuantileSketch::read(b.data(), b.size(), into, why)) continue;
                ++accepted;
                // Whatever is read back writes back the same bytes and keeps working.
                ASSERT_EQ(bytes_of(into), b) << "byte " << at;
                expect_consistent(into);
                into.add_many(more.data(), more.size());
                into.merge(sketches[which]);
                expect_consistent(into);
            }
        }
        // Items' low bits can change without breaking anything.
        EXPECT_GT(accepted, 0u);
    }
}

}  // namespace
