#include "stats/pair_sums.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <utility>
#include <vector>

namespace ostra {
namespace {

using Rows = std::vector<std::pair<double, double>>;

PairSums sums_of(const Rows& rows, size_t begin = 0, size_t end = SIZE_MAX) {
    PairSums s;
    for (size_t i = begin; i < rows.size() && i < end; ++i) s.add_pair(rows[i].first, rows[i].second);
    return s;
}

// Pearson r of the rows as given, two-pass in long double.
double exact_r(const Rows& rows) {
    long double mx = 0, my = 0;
    for (const auto& [x, y] : rows) {
        mx += x;
        my += y;
    }
    mx /= rows.size();
    my /= rows.size();
    long double sxy = 0, sxx = 0, syy = 0;
    for (const auto& [x, y] : rows) {
        sxy += (x - mx) * (y - my);
        sxx += (x - mx) * (x - mx);
        syy += (y - my) * (y - my);
    }
    return static_cast<double>(sxy / std::sqrt(sxx * syy));
}

// x near 1e4 with a spread of 1e-3, y = 2x plus noise of the same order: the
// raw sums cancel in every digit that matters.
Rows offset_rows(size_t n, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    Rows rows;
    for (size_t i = 0; i < n; ++i) {
        const double x = 1e4 + 1e-3 * unit(rng);
        rows.emplace_back(x, 2.0 * x + 1e-3 * unit(rng));
    }
    return rows;
}

TEST(Pearson, Rules) {
    EXPECT_TRUE(std::isnan(pearson(PairSums{})));
    EXPECT_TRUE(std::isnan(pearson(sums_of({{1.0, 2.0}}))));

    EXPECT_NEAR(pearson(sums_of({{1, 3}, {2, 5}, {3, 7}, {4, 9}})), 1.0, 1e-15);   // y = 2x + 1
    EXPECT_NEAR(pearson(sums_of({{1, -1}, {2, -2}, {5, -5}})), -1.0, 1e-15);      // y = -x
    EXPECT_EQ(pearson(sums_of({{1, 4}, {2, 4}, {3, 4}})), 0.0);                    // y constant
    EXPECT_EQ(pearson(sums_of({{4, 1}, {4, 2}, {4, 3}})), 0.0);                    // x constant
    EXPECT_EQ(pearson(sums_of({{4, 4}, {4, 4}})), 0.0);

    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(std::isnan(pearson(sums_of({{1, 1}, {2, inf}, {3, 2}}))));
    EXPECT_TRUE(std::isnan(pearson(sums_of({{1, 1}, {std::nan(""), 2}, {3, 2}}))));
}

TEST(Pearson, Labels) {
    struct Case {
        double r;
        const char* direction;
        const char* strength;
    };
    const Case cases[] = {
        {1.0, "positive", "very_strong"},   {-1.0, "negative", "very_strong"}, {0.9, "positive", "very_strong"},
        {-0.9, "negative", "very_strong"},  {0.8999, "positive", "strong"},   {0.7, "positive", "strong"},
        {-0.7, "negative", "strong"},       {0.6999, "positive", "moderate"}, {0.5, "positive", "moderate"},
        {-0.5, "negative", "moderate"},     {0.4999, "positive", "weak"},     {0.0, "negative", "weak"},
        {-0.0, "negative", "weak"},         {1e-300, "positive", "weak"},
        {std::nan(""), "negative", "weak"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(direction_label(c.r), c.direction) << c.r;
        EXPECT_STREQ(strength_label(c.r), c.strength) << c.r;
    }
}

TEST(Pearson, LargeOffsetSmallSpreadIsExact) {
    for (uint64_t seed : {1u, 2u, 3u}) {
        const Rows rows = offset_rows(5000, seed);
        const double exact = exact_r(rows);
        ASSERT_GT(exact, 0.5);
        ASSERT_LT(exact, 0.99);
        EXPECT_NEAR(pearson(sums_of(rows)), exact, 1e-9) << "seed " << seed;
    }
}

TEST(Pearson, TinyValuesAreNotConstant) {
    Rows rows;
    for (int i = 0; i < 10; ++i) rows.emplace_back(1e-7 * i, 2e-7 * i);
    EXPECT_NEAR(pearson(sums_of(rows)), 1.0, 1e-12);
}

TEST(Pearson, ScaleDoesNotDecideConstancy) {
    for (double scale : {1e-150, 1e-7, 1.0, 1e7, 1e150}) {
        Rows linear, constant_y, constant_x;
        for (int i = 1; i <= 10; ++i) {
            const double x = scale * (i * 0.37 + (i % 3));
            linear.emplace_back(x, -3.0 * x);
            constant_y.emplace_back(x, scale * 0.1);
            constant_x.emplace_back(scale * 0.1, x);
        }
        EXPECT_NEAR(pearson(sums_of(linear)), -1.0, 1e-12) << scale;
        EXPECT_EQ(pearson(sums_of(constant_y)), 0.0) << scale;
        EXPECT_EQ(pearson(sums_of(constant_x)), 0.0) << scale;
    }
}

TEST(Pearson, NeverBeyondOne) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (int trial = 0; trial < 2000; ++trial) {
        const double offset = std::ldexp(1.0, static_cast<int>(rng() % 80) - 20);
        const double spread = offset * std::ldexp(1.0, -static_cast<int>(rng() % 40));
        const double slope = (trial % 2 ? 1.0 : -1.0) * (1.0 + static_cast<double>(rng() % 5));
        PairSums s;
        const int n = 2 + static_cast<int>(rng() % 50);
        for (int i = 0; i < n; ++i) {
            const double x = offset + spread * unit(rng);
            s.add_pair(x, slope * x);
        }
        const double r = pearson(s);
        ASSERT_FALSE(std::isnan(r));
        EXPECT_LE(std::fabs(r), 1.0) << "trial " << trial;
    }
}

TEST(PairSumsMerge, SplitBetweenPartialsDoesNotMatter) {
    const Rows rows = offset_rows(3000, 11);
    const double exact = exact_r(rows);
    const PairSums one_pass = sums_of(rows);
    // Each partial takes its own first row as reference point; merge re-centres.
    for (const std::vector<size_t>& cuts :
         std::vector<std::vector<size_t>>{{0}, {1}, {1500}, {2999}, {3000}, {7, 1000, 2000}, {1, 2, 3, 4}}) {
        std::vector<PairSums> parts;
        size_t begin = 0;
        for (size_t cut : cuts) {
            parts.push_back(sums_of(rows, begin, cut));
            begin = cut;
        }
        parts.push_back(sums_of(rows, begin));
        PairSums forward;
        for (const PairSums& p : parts) forward.merge(p);
        PairSums backward;
        for (auto it = parts.rbegin(); it != parts.rend(); ++it) backward.merge(*it);
        SCOPED_TRACE(::testing::Message() << cuts.size() << " cuts, first " << cuts[0]);
        EXPECT_EQ(forward.count, 3000);
        EXPECT_EQ(backward.count, 3000);
        EXPECT_NEAR(pearson(forward), exact, 1e-9);
        EXPECT_NEAR(pearson(backward), exact, 1e-9);
        EXPECT_NEAR(pearson(forward), pearson(one_pass), 1e-9);
    }
}

TEST(PairSumsMerge, EmptySides) {
    const PairSums some = sums_of({{1, 2}, {3, 5}});
    PairSums receiver;
    receiver.merge(some);
    EXPECT_EQ(receiver.count, 2);
    EXPECT_EQ(receiver.shift_x, some.shift_x);
    EXPECT_EQ(receiver.sum_xy, some.sum_xy);
    PairSums unchanged = some;
    unchanged.merge(PairSums{});
    EXPECT_EQ(unchanged.count, 2);
    EXPECT_EQ(unchanged.sum_xx, some.sum_xx);
    EXPECT_EQ(unchanged.shift_y, some.shift_y);
}

TEST(PairSums, FirstRowFixesFiniteShifts) {
    PairSums s = sums_of({{1e4, -5.0}, {1e4 + 1, -4.0}});
    EXPECT_EQ(s.shift_x, 1e4);
    EXPECT_EQ(s.shift_y, -5.0);
    EXPECT_EQ(s.sum_x, 1.0);
    EXPECT_EQ(s.sum_y, 1.0);
    EXPECT_EQ(shift_for(std::numeric_limits<double>::infinity()), 0.0);
    EXPECT_EQ(shift_for(std::nan("")), 0.0);

    const PairSums swapped = s.swapped();
    EXPECT_EQ(swapped.shift_x, -5.0);
    EXPECT_EQ(swapped.shift_y, 1e4);
    EXPECT_EQ(pearson(swapped), pearson(s));
}

}  // namespace
}  // namespace ostra
