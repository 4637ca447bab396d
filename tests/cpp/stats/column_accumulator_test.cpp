/*
 * Checks that a column's running statistics come out the same whether its values arrive one by
 * one, in blocks or through merged parts. Adds and merges update the raw fields (counts, extremes,
 * mean, m2 to m4, string lengths); finish() then derives reported_mean, variance, stddev,
 * skewness, kurtosis and null_pct, so tests of those fields call it first while tests of raw
 * moments can skip it. Expected results are hand-computed constants, the fields of another
 * accumulator, or TwoPass, a separate long double calculation. NaN and infinities are tallied
 * apart from the moments, yet they decide which mean and variance are published.
 */
#include "stats/column_accumulator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "stats/value_kind.hpp"

namespace ostra {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
// Must stay above NON_FINITE_CASES, which copies it: objects initialised at run time in one source
// file are set up in order of definition, so a later NaN would still be zero when the table is
// built.
const double NaN = std::nan("");

// Feeds the values one at a time and returns the accumulator unfinished, so a caller can check raw
// moments, merge it or add nulls before calling finish().
ColumnAccumulator numbers(const std::vector<double>& values, ValueKind kind = ValueKind::FLOAT) {
    ColumnAccumulator a;
    a.kind = kind;
    for (double v : values) a.add_number(v);
    return a;
}

// Compares exactly, so it suits results that must carry no rounding at all or that repeat an
// earlier computation. It cannot be given an expected NaN, because NaN never equals itself; tests
// with NaN results use std::isnan or matches() instead.
void expect_published(const ColumnAccumulator& a, double mean, double variance, double skewness, double kurtosis) {
    EXPECT_EQ(a.reported_mean, mean);
    EXPECT_EQ(a.variance, variance);
    EXPECT_EQ(a.stddev, std::sqrt(variance));
    EXPECT_EQ(a.skewness, skewness);
    EXPECT_EQ(a.kurtosis, kurtosis);
}

TEST(ColumnAccumulator, EmptyAndNullOnly) {
    ColumnAccumulator empty;
    empty.finish();
    EXPECT_EQ(empty.null_pct, 100.0);
    expect_published(empty, 0.0, 0.0, 0.0, 0.0);

    ColumnAccumulator nulls;
    for (int i = 0; i < 3; ++i) nulls.add_null();
    nulls.finish();
    EXPECT_EQ(nulls.count, 3);
    EXPECT_EQ(nulls.null_count, 3);
    EXPECT_EQ(nulls.null_pct, 100.0);
    expect_published(nulls, 0.0, 0.0, 0.0, 0.0);
    // Nulls must leave the extremes at their initial state. Comparing with a fresh accumulator
    // checks that without writing down what the initial values are.
    EXPECT_EQ(nulls.min_value, ColumnAccumulator{}.min_value);
    EXPECT_EQ(nulls.max_value, ColumnAccumulator{}.max_value);
}

// The sample formulas divide by n-1, n-2 and n-3, so short columns need fixed answers: one value
// has variance 0, and two values have a variance but skewness and kurtosis of 0.
TEST(ColumnAccumulator, SmallSamples) {
    ColumnAccumulator one = numbers({7.25});
    one.finish();
    expect_published(one, 7.25, 0.0, 0.0, 0.0);
    EXPECT_EQ(one.null_pct, 0.0);

    ColumnAccumulator two = numbers({0.0, 1.0});
    // The deviations of 0 and 1 from 0.5 are -0.5 and 0.5, so m2 = 0.25 + 0.25 = 0.5 and the cubes
    // cancel. The variance is then 0.5 / (2 - 1) = 0.5, all exact in binary.
    EXPECT_EQ(two.mean, 0.5);
    EXPECT_EQ(two.m2, 0.5);
    EXPECT_EQ(two.m3, 0.0);
    two.finish();
    expect_published(two, 0.5, 0.5, 0.0, 0.0);

    // Here m2 = 2.25 + 0.25 + 0.25 + 2.25 = 5, giving variance 5/3, and m4 = 10.25. Kurtosis is
    // 20/6 * 10.25 / (25/9) - 27/2 = 12.3 - 13.5 = -1.2. The null counts in the 1/5 = 20 percent
    // share but not in n for the moments.
    ColumnAccumulator four = numbers({1, 2, 3, 4});
    four.add_null();
    four.finish();
    EXPECT_EQ(four.reported_mean, 2.5);
    EXPECT_DOUBLE_EQ(four.variance, 5.0 / 3.0);
    EXPECT_NEAR(four.skewness, 0.0, 1e-15);
    EXPECT_NEAR(four.kurtosis, -1.2, 1e-12);
    EXPECT_EQ(four.null_pct, 20.0);
    EXPECT_EQ(four.min_value, 1.0);
    EXPECT_EQ(four.max_value, 4.0);
}

TEST(ColumnAccumulator, ShapeOfTinyValuesIsComputed) {
    // The spread test is relative to the values' magnitude: a stddev of
    // about 1.3e-12 is a real spread for values of 1e-12.
    ColumnAccumulator a = numbers({1e-12, 2e-12, 3e-12, 4e-12});
    a.finish();
    EXPECT_NEAR(a.kurtosis, -1.2, 1e-9);
    EXPECT_NEAR(a.skewness, 0.0, 1e-9);
    EXPECT_DOUBLE_EQ(a.variance, 5.0 / 3.0 * 1e-24);

    // In units of 1e-12 the mean is 2 and the deviations are -1, -1, -1, 3, so m2 = 12, s = 2, m3
    // = 24 and m4 = 84. Skewness is 4/6 * 24/8 = 2 and kurtosis 20/6 * 84/16 - 13.5 = 4; the unit
    // cancels out of both.
    ColumnAccumulator skewed = numbers({1e-12, 1e-12, 1e-12, 5e-12});
    skewed.finish();
    EXPECT_NEAR(skewed.skewness, 2.0, 1e-9);  // 3 equal values and one outlier: skewness n/((n-1)(n-2)) * m3 / s^3
    EXPECT_NEAR(skewed.kurtosis, 4.0, 1e-9);
}

// Repeating one value must give back exactly that value as the mean and exactly 0 as the spread,
// even for constants such as 7.3 that binary cannot hold exactly. A rounding residue in m2 would
// otherwise be divided by itself and published as a shape.
TEST(ColumnAccumulator, ConstantColumnHasNoShape) {
    for (double c : {0.0, 7.3, -1e15, 1e-300, 123456789.123}) {
        ColumnAccumulator a = numbers(std::vector<double>(50, c));
        a.finish();
        EXPECT_EQ(a.stddev, 0.0) << c;
        EXPECT_EQ(a.skewness, 0.0) << c;
        EXPECT_EQ(a.kurtosis, 0.0) << c;
        EXPECT_EQ(a.reported_mean, c);
    }
    // Rounding noise on a large mean is not a distribution shape.
    ColumnAccumulator noisy = numbers({1e16, 1e16 + 2, 1e16, 1e16});
    // Doubles near 1e16 are 2 apart, so 1e16 + 2 is the next one up. The same four values are also
    // split 1 and 3 to show that merging does not bring the suppressed shape back.
    ColumnAccumulator parts = numbers({1e16});
    parts.merge(numbers({1e16 + 2, 1e16, 1e16}));
    noisy.finish();
    parts.finish();
    // The exact variance is 3/3 = 1, a stddev of about 1e-16 of the mean. That spread is still
    // published; skewness and kurtosis alone are forced to 0.
    EXPECT_GT(noisy.stddev, 0.0);
    EXPECT_EQ(noisy.skewness, 0.0);
    EXPECT_EQ(noisy.kurtosis, 0.0);
    EXPECT_EQ(parts.skewness, 0.0);
}

void expect_one_to_ten(const ColumnAccumulator& a) {
    EXPECT_EQ(a.count, 10);
    EXPECT_NEAR(a.mean, 5.5, 1e-12);
    EXPECT_NEAR(a.m2, 82.5, 1e-10);
    EXPECT_NEAR(a.m3, 0.0, 1e-10);
    EXPECT_NEAR(a.m4, 1208.625, 1e-9);
    EXPECT_EQ(a.min_value, 1.0);
    EXPECT_EQ(a.max_value, 10.0);
}

TEST(ColumnAccumulatorMerge, AnySplitOfOneToTenEqualsOnePass) {
    const ColumnAccumulator one_pass = numbers({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    expect_one_to_ten(one_pass);
    // Every cut into three contiguous parts, empty parts included.
    for (int cut1 = 0; cut1 <= 10; ++cut1) {
        // Starting cut2 at cut1 keeps the parts in order and lets the middle one be empty. Cuts
        // 0,0 put everything in the last part and cuts 10,10 everything in the first.
        for (int cut2 = cut1; cut2 <= 10; ++cut2) {
            ColumnAccumulator parts[3];
            // With cuts 2 and 5, the values 1-2 go to part 0, 3-5 to part 1 and 6-10 to part 2.
            for (int v = 1; v <= 10; ++v) parts[v <= cut1 ? 0 : v <= cut2 ? 1 : 2].add_number(v);
            ColumnAccumulator merged = parts[0];
            merged.merge(parts[1]);
            merged.merge(parts[2]);
            SCOPED_TRACE(::testing::Message() << "cuts " << cut1 << "," << cut2);
            expect_one_to_ten(merged);
            // Merged the other way round, into an empty receiver.
            ColumnAccumulator reversed;
            reversed.merge(parts[2]);
            reversed.merge(parts[1]);
            reversed.merge(parts[0]);
            expect_one_to_ten(reversed);
        }
    }
    // Interleaved, with nulls spread over the parts.
    for (int ways = 2; ways <= 5; ++ways) {
        // Values and nulls are dealt out by different formulas. With 4 ways, v = 1 puts its value
        // in part 1 and its null in part 7 % 4 = 3, so a part's null count need not match its
        // value count.
        std::vector<ColumnAccumulator> parts(static_cast<size_t>(ways));
        for (int v = 1; v <= 10; ++v) {
            parts[static_cast<size_t>(v % ways)].add_number(v);
            parts[static_cast<size_t>((v * 7) % ways)].add_null();
        }
        ColumnAccumulator merged;
        for (const ColumnAccumulator& p : parts) merged.merge(p);
        SCOPED_TRACE(::testing::Message() << ways << " interleaved parts");
        EXPECT_EQ(merged.null_count, 10);
        // count includes nulls, so ten values and ten nulls give 20; expect_one_to_ten, which
        // wants 10, cannot be reused here.
        EXPECT_EQ(merged.count, 20);
        EXPECT_NEAR(merged.mean, 5.5, 1e-12);
        EXPECT_NEAR(merged.m2, 82.5, 1e-10);
        EXPECT_NEAR(merged.m3, 0.0, 1e-10);
        EXPECT_NEAR(merged.m4, 1208.625, 1e-9);
    }
}

// The exponential term runs from 1 to about 21800 on top of 1e6, a long right tail. Unlike 1 to
// 10, this data has a third moment far from zero, so a wrong cross term in merge() would show in
// the skewness.
TEST(ColumnAccumulatorMerge, SkewedDataMergesLikeOnePass) {
    std::vector<double> values;
    for (int i = 0; i < 1000; ++i) values.push_back(1e6 + std::exp(0.01 * i));
    ColumnAccumulator one_pass = numbers(values);
    // Cuts 1 and 999 leave a single value on one side. That side has no spread of its own, so its
    // contribution to m2 to m4 comes from the distance between the two means.
    for (size_t cut : {size_t{1}, size_t{10}, size_t{500}, size_t{999}}) {
        // The braces build a temporary vector from an iterator pair, not from a list of two
        // numbers: iterators do not convert to double, so the range constructor is chosen.
        ColumnAccumulator left = numbers({values.begin(), values.begin() + static_cast<long>(cut)});
        left.merge(numbers({values.begin() + static_cast<long>(cut), values.end()}));
        left.finish();
        // Runs again on each pass of the loop, which relies on finish() giving the same answer
        // when repeated without new data.
        one_pass.finish();
        EXPECT_NEAR(left.reported_mean, one_pass.reported_mean, 1e-9 * std::fabs(one_pass.reported_mean));
        EXPECT_NEAR(left.variance, one_pass.variance, 1e-9 * one_pass.variance);
        EXPECT_NEAR(left.skewness, one_pass.skewness, 1e-9 * std::fabs(one_pass.skewness));
        EXPECT_NEAR(left.kurtosis, one_pass.kurtosis, 1e-9 * std::fabs(one_pass.kurtosis));
    }
}

// Covers merges in which one side has no values: a side with count 0 changes nothing, a null-only
// side adds just its counts, and a null-only receiver takes over the other side's moments.
TEST(ColumnAccumulatorMerge, EmptyAndNullOnlySides) {
    ColumnAccumulator a = numbers({1, 2, 3}, ValueKind::INT);
    const ColumnAccumulator before = a;

    ColumnAccumulator nothing;
    nothing.kind = ValueKind::STR;
    a.merge(nothing);
    EXPECT_EQ(a.count, before.count);
    EXPECT_EQ(a.kind, ValueKind::INT);

    ColumnAccumulator unset;
    unset.merge(nothing);  // count 0: not even the kind is taken
    EXPECT_EQ(unset.kind, ValueKind::UNSET);

    ColumnAccumulator nulls;
    nulls.kind = ValueKind::FLOAT;
    nulls.add_null();
    nulls.add_null();
    // The null-only side holds the initial extremes and a zero mean. Neither may leak into the
    // receiver: count goes from 3 to 5 while mean, m2 and the minimum stay exactly as they were.
    a.merge(nulls);
    EXPECT_EQ(a.count, 5);
    EXPECT_EQ(a.null_count, 2);
    EXPECT_EQ(a.mean, before.mean);
    EXPECT_EQ(a.m2, before.m2);
    EXPECT_EQ(a.min_value, 1.0);

    // A receiver without values takes the other side's extremes and sums as they are.
    ColumnAccumulator receiver;
    receiver.add_null();
    receiver.merge(before);
    // The receiver had a null but no kind yet, so it adopts INT. Its own null stays counted,
    // giving 1 + 3 = 4 rows.
    EXPECT_EQ(receiver.kind, ValueKind::INT);
    EXPECT_EQ(receiver.count, 4);
    EXPECT_EQ(receiver.min_value, 1.0);
    EXPECT_EQ(receiver.max_value, 3.0);
    // Exact equality holds because there is nothing to combine; going through the weighted merge
    // formula could introduce rounding.
    EXPECT_EQ(receiver.mean, before.mean);
    EXPECT_EQ(receiver.m2, before.m2);
    EXPECT_EQ(receiver.m3, before.m3);
    EXPECT_EQ(receiver.m4, before.m4);
}

TEST(ColumnAccumulatorMerge, ReceiverKeepsItsKind) {
    ColumnAccumulator a = numbers({1, 2}, ValueKind::INT);
    a.merge(numbers({3.5}, ValueKind::FLOAT));
    EXPECT_EQ(a.kind, ValueKind::INT);
    EXPECT_EQ(a.count, 3);
    EXPECT_EQ(a.max_value, 3.5);
}

TEST(ColumnAccumulatorMerge, StringLengths) {
    ColumnAccumulator a;
    a.kind = ValueKind::STR;
    a.add_string_length(3);
    a.add_string_length(5);
    ColumnAccumulator b;
    b.kind = ValueKind::STR;
    // Length 0 is a real length and must become the minimum rather than be taken for "no strings
    // yet".
    b.add_string_length(0);
    b.add_null();
    b.add_string_length(10);
    b.add_string_length(2);
    EXPECT_EQ(b.min_len, 0);
    // The null has no length and is left out of the divisor: (0 + 10 + 2) / 3 = 4, not 12 / 4 = 3.
    EXPECT_EQ(b.mean_len, 4.0);

    ColumnAccumulator merged = a;
    merged.merge(b);
    EXPECT_EQ(merged.count, 6);
    EXPECT_EQ(merged.min_len, 0);
    EXPECT_EQ(merged.max_len, 10);
    // Means are weighted by the number of strings, not by count: (2 * 4 + 3 * 4) / 5 = 4.
    // Weighting the second side by its count of 4 would give 24 / 5.
    EXPECT_DOUBLE_EQ(merged.mean_len, 4.0);
    EXPECT_EQ(merged.m2, 0.0);

    ColumnAccumulator empty_receiver;
    empty_receiver.merge(b);
    EXPECT_EQ(empty_receiver.kind, ValueKind::STR);
    EXPECT_EQ(empty_receiver.min_len, 0);
    EXPECT_EQ(empty_receiver.max_len, 10);
    EXPECT_EQ(empty_receiver.mean_len, 4.0);
}

// finish() must read raw sums and write published fields without altering the sums. Otherwise a
// second call, or one after more data, would build on already processed numbers.
TEST(ColumnAccumulatorFinish, RepeatedAndAfterMoreData) {
    ColumnAccumulator a = numbers({1, 2, 3, 4});
    a.finish();
    const ColumnAccumulator first = a;
    a.finish();
    expect_published(a, first.reported_mean, first.variance, first.skewness, first.kurtosis);
    EXPECT_EQ(a.null_pct, first.null_pct);

    // More data after a finish: every published field follows the new sums.
    a.add_number(10);
    a.finish();
    ColumnAccumulator fresh = numbers({1, 2, 3, 4, 10});
    fresh.finish();
    expect_published(a, fresh.reported_mean, fresh.variance, fresh.skewness, fresh.kurtosis);
    // Guards the comparison above against passing on zeros alone. With 10 added the mean is 4 and
    // the cubed deviations sum to -27 - 8 - 1 + 0 + 216 = 180, so the skewness is clearly
    // positive.
    EXPECT_NE(a.skewness, 0.0);

    // A NaN makes the spread unknown: skewness and kurtosis go back to 0.0, while the
    // moments of the finite values are kept for what comes after.
    a.add_number(std::nan(""));
    a.finish();
    EXPECT_TRUE(std::isnan(a.reported_mean));
    EXPECT_TRUE(std::isnan(a.variance));
    EXPECT_TRUE(std::isnan(a.stddev));
    EXPECT_EQ(a.skewness, 0.0);
    EXPECT_EQ(a.kurtosis, 0.0);
    EXPECT_EQ(a.min_value, 1.0);
    EXPECT_EQ(a.max_value, 10.0);
    // mean and reported_mean part ways here: the raw mean still describes the five finite values,
    // while the published one is NaN. Keeping the raw one finite lets later adds and merges
    // continue from it.
    EXPECT_EQ(a.mean, fresh.mean);
    EXPECT_EQ(a.m2, fresh.m2);

    // Fewer than two values after merging nothing but nulls: null_pct follows too.
    ColumnAccumulator b = numbers({5});
    b.finish();
    b.add_null();
    b.finish();
    // One value and one null give 1/2 = 50 percent. The early answer for fewer than two values
    // must not skip the update of null_pct, which was 0 after the first finish().
    EXPECT_EQ(b.null_pct, 50.0);
    EXPECT_EQ(b.variance, 0.0);
}

TEST(ColumnAccumulator, StringLengthsAndNullsKeepNumericFields) {
    ColumnAccumulator a;
    a.kind = ValueKind::STR;
    a.add_string_length(4);
    a.add_null();
    a.add_string_length(0);
    EXPECT_EQ(a.count, 3);
    EXPECT_EQ(a.min_len, 0);
    EXPECT_EQ(a.max_len, 4);
    // The mean length is (4 + 0) / 2 = 2 because the null is not a string of length 0, though it
    // does raise count to 3.
    EXPECT_EQ(a.mean_len, 2.0);
    EXPECT_EQ(a.mean, 0.0);
    EXPECT_EQ(a.m2, 0.0);
    EXPECT_EQ(a.min_value, ColumnAccumulator{}.min_value);
}

// Central sums of the finite values, two passes in long double: the reference the
// accumulator's moments are held to.
struct TwoPass {
    // n is a long double as well, so the quotients in the formulas below are never integer
    // divisions.
    long double n = 0, mean = 0, m2 = 0, m3 = 0, m4 = 0;

    explicit TwoPass(const std::vector<double>& values) {
        long double sum = 0;
        for (double v : values) {
            if (!std::isfinite(v)) continue;
            sum += v;
            n += 1;
        }
        // Without finite values the mean and sums stay 0, which is also what the accumulator's raw
        // fields are expected to hold; going on would divide 0 by 0.
        if (n == 0) return;
        mean = sum / n;
        // Even a long double mean is off by up to half its last place, about 5e-13 on
        // 1e7: on a unit spread that biases the third moment by 1e-9. The deviations'
        // own mean (exact differences) carries the part the long double cannot hold.
        long double low = 0;
        for (double v : values) {
            if (std::isfinite(v)) low += v - mean;
        }
        low /= n;
        for (double v : values) {
            if (!std::isfinite(v)) continue;
            // The order matters: v - mean is small and loses nothing, so low can still be
            // subtracted from it. Adding low to mean first would round it away again.
            const long double d = (v - mean) - low;
            m2 += d * d;
            m3 += d * d * d;
            m4 += d * d * d * d;
        }
    }
    // The three formulas need n of at least 2, 3 and 4 in turn, and the last two a nonzero
    // variance as well. Nothing here checks that; callers use the shape formulas only on data that
    // meets it.
    long double variance() const { return m2 / (n - 1); }
    long double skewness() const { return n / ((n - 1) * (n - 2)) * m3 / std::pow(variance(), 1.5L); }
    long double kurtosis() const {
        return (n + 1) * n / ((n - 1) * (n - 2) * (n - 3)) * m4 / (variance() * variance()) -
               3 * (n - 1) * (n - 1) / ((n - 2) * (n - 3));
    }
};

// NaN matches NaN and an infinity itself only; a finite value matches up to rounding.
::testing::AssertionResult matches(double got, double want) {
    // Equality has to come before any subtraction, because INF - INF is NaN and would fail the
    // tolerance test.
    if ((std::isnan(got) && std::isnan(want)) || got == want) return ::testing::AssertionSuccess();
    // The check that want is finite is needed: for an infinite want both the difference and the
    // tolerance are infinite, so any finite result would match. A want of 0 leaves no tolerance
    // and must be met exactly.
    if (std::isfinite(want) && std::fabs(got - want) <= 1e-14 * std::fabs(want)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << got << ", want " << want;
}

::testing::AssertionResult near_relative(double got, long double want, double rel) {
    // Widens got instead of narrowing want, so the reference is not rounded before the comparison.
    // A NaN result makes err NaN, the comparison below is then false, and the check fails as it
    // should.
    const long double err = std::fabs(static_cast<long double>(got) - want);
    if (err <= rel * std::fabs(want) + 1e-300L) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << got << ", want " << static_cast<double>(want) << ", relative error "
                                         << static_cast<double>(err / std::fabs(want));
}

// One input sequence with the results it must publish. Infinities take part in min and max, NaN
// does not.
struct NonFiniteCase {
    const char* name;
    std::vector<double> values;
    double mean;      // published
    double variance;  // published; NaN or 0.0 wherever a value is not finite
    double min, max;
};

// The mean is NaN if a NaN or both infinities occur, and otherwise the infinity present.
// Single-value rows have variance 0.0 even for an infinity, since fewer than two values have no
// spread. In the finite row the sum is 24, the mean 3 and the squared deviations add to 82, hence
// 82 / 7.
const NonFiniteCase NON_FINITE_CASES[] = {
    {"inf among finite", {1, 2, INF, 2, 3, 5, 8, 13}, INF, NaN, 1, INF},
    {"-inf among finite", {4, -INF, 1, 1, 2, 9, 0.5, 3}, -INF, NaN, -INF, 9},
    {"both infinities", {INF, 3, 1, 4, -INF, 1, 5, 9}, NaN, NaN, -INF, INF},
    {"NaN among finite", {2, 7, 1, NaN, 8, 2, 8, 1}, NaN, NaN, 1, 8},
    {"NaN and inf", {NaN, INF, 3, 3, 3, 3, -1, 0}, NaN, NaN, -1, INF},
    {"NaN and -inf", {5, 1, -INF, 4, NaN, 2, 6, 1}, NaN, NaN, -INF, 6},
    {"inf thrice", {INF, 1, 2, 3, INF, 4, 5, INF}, INF, NaN, 1, INF},
    {"inf last", {1, 4, 9, 16, 25, 36, 49, INF}, INF, NaN, 1, INF},
    {"-inf first", {-INF, 1, 4, 9, 16, 25, 36, 49}, -INF, NaN, -INF, 49},
    {"only inf", {INF, INF, INF}, INF, NaN, INF, INF},
    {"one inf", {INF}, INF, 0.0, INF, INF},
    {"one -inf", {-INF}, -INF, 0.0, -INF, -INF},
    {"one NaN, one value", {NaN, 5}, NaN, NaN, 5, 5},
    {"finite", {1, 2, 6, 3, 8, -2, 0, 6}, 3, 82.0 / 7.0, -2, 8},
};

// Expects a finished accumulator that was given the case's values plus exactly one null, which is
// where the + 1 on count comes from.
void expect_follows_rule(const ColumnAccumulator& a, const NonFiniteCase& c) {
    int64_t nans = 0, pos = 0, neg = 0;
    for (double v : c.values) {
        nans += std::isnan(v);
        pos += v == INF;
        neg += v == -INF;
    }
    EXPECT_EQ(a.count, static_cast<int64_t>(c.values.size()) + 1);
    EXPECT_EQ(a.null_count, 1);
    EXPECT_EQ(a.nan_count, nans);
    EXPECT_EQ(a.pos_inf_count, pos);
    EXPECT_EQ(a.neg_inf_count, neg);
    EXPECT_TRUE(matches(a.reported_mean, c.mean));
    EXPECT_TRUE(matches(a.variance, c.variance));
    EXPECT_TRUE(matches(a.stddev, std::sqrt(c.variance)));
    EXPECT_EQ(a.min_value, c.min);
    EXPECT_EQ(a.max_value, c.max);
    // The moments of the finite values stay whatever else came.
    const TwoPass ref(c.values);
    // A moment of order k grows with the k-th power of the values, so its tolerance is multiplied
    // by scale as often: 1e-12 for the mean, 1e-8 for m2.
    const long double scale = 100;  // the values' magnitude, for the absolute tolerances
    EXPECT_NEAR(a.mean, static_cast<double>(ref.mean), 1e-14 * scale);
    EXPECT_NEAR(a.m2, static_cast<double>(ref.m2), 1e-12 * scale * scale);
    EXPECT_NEAR(a.m3, static_cast<double>(ref.m3), 1e-10 * scale * scale * scale);
    EXPECT_NEAR(a.m4, static_cast<double>(ref.m4), 1e-8 * scale * scale * scale * scale);
    // ref.n counts finite values only, so equality means the whole sequence is finite. Otherwise
    // the shape has no meaning and must be exactly 0.
    if (ref.n == static_cast<long double>(c.values.size())) {
        EXPECT_TRUE(near_relative(a.skewness, ref.skewness(), 1e-12));
        EXPECT_TRUE(near_relative(a.kurtosis, ref.kurtosis(), 1e-12));
    } else {
        EXPECT_EQ(a.skewness, 0.0);
        EXPECT_EQ(a.kurtosis, 0.0);
    }
}

// Every cut of every sequence into three runs, fed as blocks to one accumulator, as
// blocks to three merged both ways round, and one value at a time: the published
// result is the one the rule gives, never one that depends on the cuts.
TEST(ColumnAccumulatorNonFinite, EveryCutGivesTheRule) {
    for (const NonFiniteCase& c : NON_FINITE_CASES) {
        const double* v = c.values.data();
        const size_t n = c.values.size();
        {
            SCOPED_TRACE(::testing::Message() << c.name << ", one at a time");
            ColumnAccumulator a;
            a.add_null();
            for (double x : c.values) a.add_number(x);
            a.finish();
            expect_follows_rule(a, c);
        }
        for (size_t i = 0; i <= n; ++i) {
            for (size_t j = i; j <= n; ++j) {
                // Run p covers cuts[p] up to but not including cuts[p + 1]: for n = 8, i = 2, j =
                // 5 the runs are 0-1, 2-4 and 5-7. Equal cuts give an empty run, so zero-length
                // blocks are fed too.
                const size_t cuts[4] = {0, i, j, n};
                ColumnAccumulator blocks;
                blocks.add_null();
                ColumnAccumulator parts[3];
                // The single null sits in the middle part, so whenever i equals j that part is
                // null-only and is merged between two others.
                parts[1].add_null();
                for (int p = 0; p < 3; ++p) {
                    blocks.add_numbers(v + cuts[p], cuts[p + 1] - cuts[p]);
                    parts[p].add_numbers(v + cuts[p], cuts[p + 1] - cuts[p]);
                }
                ColumnAccumulator forward = parts[0];
                forward.merge(parts[1]);
                forward.merge(parts[2]);
                ColumnAccumulator backward;
                for (int p = 2; p >= 0; --p) backward.merge(parts[p]);
                // The list holds pointers because a braced list of the accumulators themselves
                // would copy them, and finish() would run on the copies.
                for (ColumnAccumulator* a : {&blocks, &forward, &backward}) a->finish();
                SCOPED_TRACE(::testing::Message() << c.name << ", cuts " << i << "," << j);
                {
                    SCOPED_TRACE("blocks");
                    expect_follows_rule(blocks, c);
                }
                {
                    SCOPED_TRACE("merged forward");
                    expect_follows_rule(forward, c);
                }
                {
                    SCOPED_TRACE("merged backward");
                    expect_follows_rule(backward, c);
                }
            }
        }
    }
}

// The sixteen values run from 1e308 to 1.6e308 and sum to about 2.08e309, beyond the largest
// double of about 1.8e308, while their mean of 1.3e308 fits. A mean taken as a plain double sum
// divided by n would come out infinite.
TEST(ColumnAccumulatorBlocks, SumPastTheDoubleRangeKeepsTheMeanFinite) {
    std::vector<double> big;
    for (int i = 0; i < 16; ++i) big.push_back((1.0 + 0.04 * i) * 1e308);
    const TwoPass ref(big);
    for (size_t cut : {size_t{0}, size_t{1}, size_t{3}, size_t{8}}) {
        ColumnAccumulator a, right;
        a.add_numbers(big.data(), cut);
        right.add_numbers(big.data() + cut, big.size() - cut);
        // Copied before the rest is added to a, so the same first run serves both routes: merged
        // takes the rest by merge(), a takes it as a second block.
        ColumnAccumulator merged = a;
        merged.merge(right);
        a.add_numbers(big.data() + cut, big.size() - cut);
        for (ColumnAccumulator* r : {&a, &merged}) {
            r->finish();
            SCOPED_TRACE(::testing::Message() << "cut " << cut << (r == &a ? ", blocks" : ", merged"));
            EXPECT_TRUE(near_relative(r->reported_mean, ref.mean, 1e-15));
            // An overflow inside the calculation must not be mistaken for an infinity in the data.
            EXPECT_EQ(r->pos_inf_count, 0);
            EXPECT_EQ(r->min_value, 1e308);
            EXPECT_EQ(r->max_value, big.back());
        }
    }
    // All equal: the mean is the value and the spread exactly 0.
    const std::vector<double> same(16, -1.5e308);
    ColumnAccumulator a;
    a.add_numbers(same.data(), same.size());
    a.finish();
    expect_published(a, -1.5e308, 0.0, 0.0, 0.0);
}

// A plain sum does not give this: 0.1 + 0.1 + 0.1 is 0.30000000000000004, and a third of it is
// 0.10000000000000002, which would leave a tiny false spread. The second block also checks that
// joining two equal means adds none.
TEST(ColumnAccumulatorBlocks, AllEqualBlockHasNoSpread) {
    for (double c : {0.1, 7.3, -1e15, 1e-300, 123456789.123, 1e308}) {
        for (size_t k : {size_t{3}, size_t{16}, size_t{50}, size_t{256}}) {
            const std::vector<double> values(k, c);
            ColumnAccumulator a;
            a.add_numbers(values.data(), k);
            a.add_numbers(values.data(), k);
            SCOPED_TRACE(::testing::Message() << c << " x " << k);
            EXPECT_EQ(a.m2, 0.0);
            EXPECT_EQ(a.m3, 0.0);
            EXPECT_EQ(a.m4, 0.0);
            EXPECT_EQ(a.mean, c);
        }
    }
}

// The block adds are what the scanners call; they must publish what one add per value
// publishes: counts, extremes and non-finite tallies exactly, moments up to rounding.
TEST(ColumnAccumulatorBlocks, BlockAddsEqualOneValueAdds) {
    std::mt19937_64 rng(7);
    std::normal_distribution<double> normal(50.0, 10.0);
    std::vector<std::vector<double>> sets;
    std::vector<double> plain(300), with_specials(300);
    for (double& v : plain) v = normal(rng);
    for (size_t i = 0; i < with_specials.size(); ++i) {
        const double specials[] = {INF, -INF, NaN};
        // Specials fall on i = 5, 42, 79 and so on up to 264, eight in all; i % 3 picks NaN, INF
        // and -INF in turn. The other values are log-normal, so they are positive and skewed.
        with_specials[i] = i % 37 == 5 ? specials[i % 3] : std::exp(normal(rng) / 10.0);
    }
    sets.push_back(plain);
    sets.push_back(with_specials);
    sets.push_back(std::vector<double>(70, 3.25));
    sets.push_back({-0.0, 0.0, 1e-300, -1e300, 5.0});
    for (const std::vector<double>& values : sets) {
        ColumnAccumulator one = numbers(values);
        one.finish();
        for (size_t block : {size_t{1}, size_t{2}, size_t{7}, size_t{64}, values.size()}) {
            ColumnAccumulator blocks;
            blocks.kind = ValueKind::FLOAT;
            for (size_t i = 0; i < values.size(); i += block) {
                // The last block may be short: 300 values in blocks of 7 make 42 full blocks and
                // one of 6.
                blocks.add_numbers(values.data() + i, std::min(block, values.size() - i));
            }
            blocks.finish();
            SCOPED_TRACE(::testing::Message() << values.size() << " values in blocks of " << block);
            EXPECT_EQ(blocks.count, one.count);
            EXPECT_EQ(blocks.nan_count, one.nan_count);
            EXPECT_EQ(blocks.pos_inf_count, one.pos_inf_count);
            EXPECT_EQ(blocks.neg_inf_count, one.neg_inf_count);
            EXPECT_EQ(blocks.min_value, one.min_value);
            EXPECT_EQ(blocks.max_value, one.max_value);
            // The absolute 1e-12 is for results near zero, such as the skewness of symmetric data,
            // where a purely relative bound would demand almost exact equality.
            auto agrees = [](double got, double want, double rel) {
                if ((std::isnan(got) && std::isnan(want)) || got == want) return true;
                return std::isfinite(want) && std::fabs(got - want) <= rel * std::fabs(want) + 1e-12;
            };
            EXPECT_PRED3(agrees, blocks.reported_mean, one.reported_mean, 1e-14);
            EXPECT_PRED3(agrees, blocks.variance, one.variance, 1e-12);
            EXPECT_PRED3(agrees, blocks.skewness, one.skewness, 1e-9);
            EXPECT_PRED3(agrees, blocks.kurtosis, one.kurtosis, 1e-9);
        }
    }
}

TEST(ColumnAccumulatorBlocks, LengthTallyEqualsOneLengthAdds) {
    const std::vector<int64_t> lengths = {0, 5, 3, 17, 3, 0, 250, 8, 8, 1};
    ColumnAccumulator one;
    for (int64_t n : lengths) one.add_string_length(n);
    for (size_t block : {size_t{1}, size_t{3}, lengths.size()}) {
        ColumnAccumulator tallied;
        for (size_t i = 0; i < lengths.size(); i += block) {
            const size_t end = std::min(lengths.size(), i + block);
            // The opposite ends of the range are starting points that the first length replaces.
            // For blocks of 3 the first tally is 3 strings, total 8, shortest 0, longest 5, and
            // the last holds the single length 1.
            int64_t total = 0, shortest = INT64_MAX, longest = INT64_MIN;
            for (size_t j = i; j < end; ++j) {
                total += lengths[j];
                shortest = std::min(shortest, lengths[j]);
                longest = std::max(longest, lengths[j]);
            }
            tallied.add_string_lengths(static_cast<int64_t>(end - i), total, shortest, longest);
        }
        SCOPED_TRACE(::testing::Message() << "tallies of " << block);
        EXPECT_EQ(tallied.count, one.count);
        EXPECT_EQ(tallied.min_len, one.min_len);
        EXPECT_EQ(tallied.max_len, one.max_len);
        EXPECT_TRUE(near_relative(tallied.mean_len, one.mean_len, 1e-15));
        // Anchors the comparison to a known answer: the ten lengths sum to 295, so the mean is
        // 29.5.
        EXPECT_TRUE(near_relative(one.mean_len, 29.5, 1e-15));
    }
}

// 604 values about 1e7 with unit spread and a faint skew: sums about a block mean
// rounded to the values' magnitude are off by the rounding, which the skewness feels.
std::vector<double> faint_skew_far_from_zero() {
    std::mt19937_64 rng(20240611);
    std::vector<double> values;
    for (int i = 0; i < 302; ++i) {
        // Box-Muller by hand, so the draw is the same under any standard library.
        const double u1 = (static_cast<double>(rng() >> 11) + 0.5) * 0x1p-53;
        // The shift leaves 53 random bits, as many as a double's significand holds. u2 may be 0,
        // but u1 has 0.5 added because log(0) would be infinite.
        const double u2 = static_cast<double>(rng() >> 11) * 0x1p-53;
        const double z = std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
        // +z and -z alone have no skew; the square term adds a faint one.
        for (double u : {z, -z}) values.push_back(1e7 + u + 6e-5 * (u * u - 1.0));
    }
    // Mixes the pairs so that a block does not hold matching +z and -z values that cancel. The
    // order may differ between standard libraries, but the set of values does not.
    std::shuffle(values.begin(), values.end(), rng);
    return values;
}

TEST(ColumnAccumulatorBlocks, LargeMeanFaintSkewAsInTwoPasses) {
    const std::vector<double> values = faint_skew_far_from_zero();
    const TwoPass ref(values);
    // These three conditions make sure the data is still the hard case the test is about. For
    // normal u the square term gives a skewness of roughly 6 * 6e-5 = 3.6e-4, and the mean is
    // about 1e7 standard deviations from zero.
    ASSERT_GT(std::fabs(ref.skewness()), 1e-4L);
    ASSERT_LT(std::fabs(ref.skewness()), 1e-3L);
    ASSERT_GT(ref.mean / std::sqrt(ref.variance()), 5e6L);
    auto expect_two_pass = [&](ColumnAccumulator& a) {
        a.finish();
        // Sums about a rounded mean leave errors of 1e-7 to 1e-4 in this skewness.
        EXPECT_TRUE(near_relative(a.skewness, ref.skewness(), 1e-9));
        EXPECT_TRUE(near_relative(a.kurtosis, ref.kurtosis(), 1e-12));
        EXPECT_TRUE(near_relative(a.variance, ref.variance(), 1e-14));
        EXPECT_TRUE(near_relative(a.reported_mean, ref.mean, 1e-15));
    };
    {
        SCOPED_TRACE("one at a time");
        ColumnAccumulator a = numbers(values);
        expect_two_pass(a);
    }
    for (size_t block : {size_t{1}, size_t{16}, size_t{256}, values.size()}) {
        for (size_t parts : {size_t{1}, size_t{3}, size_t{8}}) {
            // `parts` runs of the column, each fed in blocks and merged at the end.
            ColumnAccumulator merged;
            // Rounds up so that no value is left over: 604 values in 3 runs give 202, 202 and 200.
            // The inner min() cuts blocks at the end of a run, so a block size of 604 simply means
            // the whole run at once.
            const size_t run = (values.size() + parts - 1) / parts;
            for (size_t start = 0; start < values.size(); start += run) {
                const size_t end = std::min(values.size(), start + run);
                ColumnAccumulator a;
                for (size_t i = start; i < end; i += block) a.add_numbers(values.data() + i, std::min(block, end - i));
                merged.merge(a);
            }
            SCOPED_TRACE(::testing::Message() << "blocks of " << block << ", " << parts << " runs");
            expect_two_pass(merged);
        }
    }
}

}  // namespace
}  // namespace ostra
