/*
 * Checks correlation built from running pair sums: rows are fed one at a time into PairSums,
 * partial sums may be merged, and pearson turns the result into r or NaN. Where the right answer
 * is not obvious by hand, the same rows go through the exact reference helper and the two results
 * are compared within a tolerance. The remaining tests pin the conventions callers depend on:
 * label thresholds, zero for a constant column, NaN for too few or non-finite rows, and
 * independence from how rows are split or in which order the parts are merged.
 */
#include "stats/pair_sums.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "support/pair_reference.hpp"

namespace ostra {
namespace {

using Rows = std::vector<std::pair<double, double>>;

// Accumulates the half-open range [begin, end), clamped to the row count. A begin at or past the
// last row, or an end of 0, yields an empty PairSums, which the split tests use as an empty
// partial.
PairSums sums_of(const Rows& rows, size_t begin = 0, size_t end = SIZE_MAX) {
    PairSums s;
    for (size_t i = begin; i < rows.size() && i < end; ++i) s.add_pair(rows[i].first, rows[i].second);
    return s;
}

// Splits the rows into two columns of equal length and order, so that entry i of each still
// belongs to the same pair.
ostra_test::ExactPair exact(const Rows& rows) {
    ostra_test::Column xs, ys;
    for (const auto& [x, y] : rows) {
        xs.emplace_back(x);
        ys.emplace_back(y);
    }
    return ostra_test::exact_pair(xs, ys);
}

// Lets a test write "const double exact = exact_r(rows)". Calling exact(rows) there would not
// compile, because the new local already hides the function inside its own initialiser.
double exact_r(const Rows& rows) { return exact(rows).r(); }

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
    // Correlation needs at least two rows, so zero rows and one row both give NaN rather than 0.
    EXPECT_TRUE(std::isnan(pearson(PairSums{})));
    EXPECT_TRUE(std::isnan(pearson(sums_of({{1.0, 2.0}}))));

    EXPECT_NEAR(pearson(sums_of({{1, 3}, {2, 5}, {3, 7}, {4, 9}})), 1.0, 1e-15);   // y = 2x + 1
    EXPECT_NEAR(pearson(sums_of({{1, -1}, {2, -2}, {5, -5}})), -1.0, 1e-15);      // y = -x
    // A constant column has no spread to divide by, and the convention is exactly 0.0, not NaN.
    // The last case shows that this also holds when both columns are constant.
    EXPECT_EQ(pearson(sums_of({{1, 4}, {2, 4}, {3, 4}})), 0.0);                    // y constant
    EXPECT_EQ(pearson(sums_of({{4, 1}, {4, 2}, {4, 3}})), 0.0);                    // x constant
    EXPECT_EQ(pearson(sums_of({{4, 4}, {4, 4}})), 0.0);

    const double inf = std::numeric_limits<double>::infinity();
    // One infinite or NaN value must surface as NaN and must not be mistaken for a constant
    // column, which would give 0.
    EXPECT_TRUE(std::isnan(pearson(sums_of({{1, 1}, {2, inf}, {3, 2}}))));
    EXPECT_TRUE(std::isnan(pearson(sums_of({{1, 1}, {std::nan(""), 2}, {3, 2}}))));
}

TEST(Pearson, Labels) {
    struct Case {
        double r;
        const char* direction;
        const char* strength;
    };
    // Strength depends on the magnitude of r, with inclusive lower bounds of 0.9, 0.7 and 0.5: 0.7
    // and -0.7 are strong, 0.6999 is moderate. Direction is positive for r above zero, however
    // small, so both zeros are negative. NaN gets the labels of zero.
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
        // The slope term has twice the amplitude of the noise, so r should be near 2/sqrt(5),
        // about 0.894. The bounds confirm that the reference is neither trivially 1 nor lost in
        // noise before it is used.
        ASSERT_GT(exact, 0.5);
        ASSERT_LT(exact, 0.99);
        EXPECT_NEAR(pearson(sums_of(rows)), exact, 1e-9) << "seed " << seed;
    }
}

TEST(Pearson, TinyValuesAreNotConstant) {
    Rows rows;
    // The centred sum of squares of x is 82.5 * 1e-14, about 8e-13. A fixed absolute cutoff such
    // as 1e-12 would call this column constant and return 0.
    for (int i = 0; i < 10; ++i) rows.emplace_back(1e-7 * i, 2e-7 * i);
    EXPECT_NEAR(pearson(sums_of(rows)), 1.0, 1e-12);
}

TEST(Pearson, ScaleDoesNotDecideConstancy) {
    // At 1e150 the squares reach about 1e301 and still fit in a double, but the product of two
    // such sums overflows; at 1e-150 that product underflows to zero. The result must therefore
    // not depend on forming it directly.
    for (double scale : {1e-150, 1e-7, 1.0, 1e7, 1e150}) {
        Rows linear, constant_y, constant_x;
        for (int i = 1; i <= 10; ++i) {
            const double x = scale * (i * 0.37 + (i % 3));
            linear.emplace_back(x, -3.0 * x);
            // 0.1 has no exact binary form, so a repeated inexact value must still leave no spread
            // that would turn the expected 0.0 into a spurious correlation.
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
        // Offsets run from 2^-20 to 2^59, and the spread is the offset divided by up to 2^39,
        // which leaves few significant bits for the variation in x.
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
        // The points lie on a line up to rounding, so r sits at the edge of its range, where a
        // last-digit error could push it past 1. There is deliberately no slack here.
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
        // Merging from the last part to the first changes which reference point the receiver
        // starts from, so the order of arrival is tested as well as the cuts.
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
    // Exact equality is intended: merging with an empty side must carry the other side over
    // without any arithmetic that could round.
    EXPECT_EQ(receiver.mean_x(), some.mean_x());
    EXPECT_EQ(receiver.c_xy, some.c_xy);
    PairSums unchanged = some;
    unchanged.merge(PairSums{});
    EXPECT_EQ(unchanged.count, 2);
    EXPECT_EQ(unchanged.c_xx, some.c_xx);
    EXPECT_EQ(unchanged.mean_y(), some.mean_y());
}

TEST(PairSums, MomentsAreThoseOfTheRows) {
    // Offsets far from zero in both directions, and a spread far below them.
    Rows rows;
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (int i = 0; i < 777; ++i) rows.emplace_back(-3e9 + 0.25 * unit(rng), 5e-3 + 1e-9 * unit(rng));
    const ostra_test::ExactPair e = exact(rows);
    // The same checks run on a single pass and on a merge of 100, 1 and 676 rows.
    for (const PairSums& s : {sums_of(rows), [&] {
             PairSums parts = sums_of(rows, 0, 100);
             parts.merge(sums_of(rows, 100, 101));
             parts.merge(sums_of(rows, 101));
             return parts;
         }()}) {
        EXPECT_EQ(s.count, e.count);
        // Near 3e9 neighbouring doubles are about 4.8e-7 apart, so this tolerance of 3e-6 allows
        // roughly six steps.
        EXPECT_NEAR(s.mean_x(), static_cast<double>(e.mean_x), 1e-15 * 3e9);
        EXPECT_NEAR(s.mean_y(), static_cast<double>(e.mean_y), 1e-15 * 5e-3);
        EXPECT_NEAR(s.c_xx, static_cast<double>(e.c_xx), 1e-12 * static_cast<double>(e.c_xx));
        EXPECT_NEAR(s.c_yy, static_cast<double>(e.c_yy), 1e-12 * static_cast<double>(e.c_yy));
        // x and y are drawn independently, so c_xy may lie close to zero and a tolerance relative
        // to itself would be too strict. The scale comes from both spreads instead.
        EXPECT_NEAR(s.c_xy, static_cast<double>(e.c_xy), 1e-12 * std::sqrt(static_cast<double>(e.c_xx * e.c_yy)));
    }

    const PairSums s = sums_of(rows);
    const PairSums swapped = s.swapped();
    EXPECT_EQ(swapped.count, s.count);
    EXPECT_EQ(swapped.mean_x(), s.mean_y());
    EXPECT_EQ(swapped.mean_y(), s.mean_x());
    EXPECT_EQ(swapped.c_xx, s.c_yy);
    EXPECT_EQ(swapped.c_yy, s.c_xx);
    EXPECT_EQ(swapped.c_xy, s.c_xy);
    // Swapping only exchanges the roles of the columns, so r has to match to the last bit.
    EXPECT_EQ(pearson(swapped), pearson(s));
}

TEST(PairSums, SmallRelativeSpreadIsNotConstant) {
    // sigma / |mean| = 1e-7 over many rows is a real spread, whatever the sign of the mean.
    for (double mean : {1e6, -4.2e-3, 7e100}) {
        Rows rows;
        std::mt19937_64 rng(9);
        std::uniform_real_distribution<double> unit(-1.0, 1.0);
        for (int i = 0; i < 100000; ++i) {
            const double x = mean * (1.0 + 1.7e-7 * unit(rng));
            // Dividing by the mean gives y the same shape for each mean. The sign of r then
            // follows the mean, negative for 1e6 and positive for -4.2e-3, which is why the check
            // below uses the magnitude.
            rows.emplace_back(x, 3.0 - 1e-3 * (x / mean) + 1e-11 * unit(rng));
        }
        const double expected = exact_r(rows);
        ASSERT_GT(std::fabs(expected), 0.9) << mean;
        EXPECT_NEAR(pearson(sums_of(rows)), expected, 1e-9) << mean;
    }
}

TEST(PairSums, NonFiniteSharedValueGivesNaNWhateverTheSplit) {
    const double inf = std::numeric_limits<double>::infinity();
    for (double bad : {std::nan(""), inf, -inf}) {
        for (size_t at : {size_t{0}, size_t{5}, size_t{19}}) {
            for (bool in_x : {true, false}) {
                Rows rows;
                for (int i = 0; i < 20; ++i) rows.emplace_back(i, 2.0 * i + (i % 3));
                (in_x ? rows[at].first : rows[at].second) = bad;
                // Combined with the positions above, the bad row may be the first of a partial,
                // its last (row 5 with cut 6) or its only one (row 0 with cut 1, row 19 with cut
                // 19). Cut 0 merges everything into an empty receiver.
                for (size_t cut : {size_t{0}, size_t{1}, size_t{6}, size_t{19}}) {
                    PairSums s = sums_of(rows, 0, cut);
                    s.merge(sums_of(rows, cut));
                    PairSums reversed = sums_of(rows, cut);
                    reversed.merge(sums_of(rows, 0, cut));
                    EXPECT_TRUE(std::isnan(pearson(s))) << bad << " at " << at << ", cut " << cut;
                    EXPECT_TRUE(std::isnan(pearson(reversed))) << bad << " at " << at << ", cut " << cut;
                }
            }
        }
    }
}

}  // namespace
}  // namespace ostra
