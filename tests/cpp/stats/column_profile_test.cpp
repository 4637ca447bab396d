/*
 * Checks how derive_profile turns one column's accumulator and distinct-value sketch into the
 * published ColumnProfile record. The DeriveProfile tests feed values through a small Column
 * fixture, which sends each one to both sources, then call profile() to finish the accumulator and
 * derive the record. The fixture never sets the kind from the values, so a test assigns it before
 * reading the profile. The cases dwell on edges: columns of nulls only, percentages exactly on a
 * flag's threshold, a sketch that overestimates, and infinities or NaN as extremes.
 */
#include "stats/column_profile.hpp"

#include <gtest/gtest.h>

#include <set>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "stats/value_kind.hpp"

namespace ostra {
namespace {

struct Column {
    std::string name = "c";
    ColumnAccumulator accumulator;
    // The parentheses ask for SKETCH_REGISTERS zero bytes; a braced list would be read as the
    // elements themselves.
    std::vector<uint8_t> registers = std::vector<uint8_t>(SKETCH_REGISTERS, 0);
    // Each call builds a new view over the same registers, so what one temporary view adds is seen
    // by the next.
    DistinctSketch sketch() { return DistinctSketch{registers.data()}; }

    // The accumulator and the sketch must see the same values, because the record compares the
    // distinct estimate with the non-null count. Nulls go to the accumulator alone, through
    // add_null.
    void number(double v) {
        accumulator.add_number(v);
        sketch().add_number(v);
    }
    void text(const std::string& s) {
        accumulator.add_string_length(static_cast<int64_t>(s.size()));
        sketch().add_bytes(s.data(), s.size());
    }
    // May be called again after more cells arrive, as the threshold test does between nulls, so
    // finish() has to cope with repeated calls.
    ColumnProfile profile() {
        accumulator.finish();
        return derive_profile(name, accumulator, sketch());
    }
};

TEST(TypeName, EveryKindHasItsOwnText) {
    // The records carry the text; a kind that shared another's would merge two kinds for Python.
    const ValueKind kinds[] = {ValueKind::UNSET, ValueKind::INT, ValueKind::FLOAT,
                               ValueKind::STR,   ValueKind::BOOL, ValueKind::DATETIME};
    std::set<std::string> texts;
    // The set folds equal texts together, so two kinds sharing one would leave fewer than six
    // entries.
    for (ValueKind kind : kinds) texts.insert(type_name(kind));
    EXPECT_EQ(texts, (std::set<std::string>{"unknown", "int", "float", "str", "bool", "datetime"}));
}

TEST(DeriveProfile, OnlyNulls) {
    for (ValueKind kind : {ValueKind::UNSET, ValueKind::INT}) {
        Column c;
        c.name = "empty";
        c.accumulator.kind = kind;
        for (int i = 0; i < 4; ++i) c.accumulator.add_null();
        const ColumnProfile p = c.profile();
        EXPECT_EQ(p.name, "empty");
        EXPECT_EQ(p.type_str, type_name(kind));
        EXPECT_EQ(p.total_count, 4);
        EXPECT_EQ(p.null_count, 4);
        EXPECT_EQ(p.non_null_count, 0);
        EXPECT_EQ(p.null_pct, 100.0);
        EXPECT_EQ(p.unique_approx, 0);
        EXPECT_EQ(p.unique_pct, 0.0);
        EXPECT_EQ(p.val_min, 0.0);  // not the accumulator's initial extremes
        EXPECT_EQ(p.val_max, 0.0);
        EXPECT_EQ(p.range, 0.0);
        EXPECT_EQ(p.mean, 0.0);
        EXPECT_TRUE(p.has_high_nulls);
        // Zero distinct values also count as constant, so the flag does not promise that a value
        // exists.
        EXPECT_TRUE(p.is_constant);
        EXPECT_FALSE(p.is_high_cardinality);
    }
}

TEST(DeriveProfile, NumericColumn) {
    Column c;
    c.accumulator.kind = ValueKind::INT;
    for (double v : {3.0, 1.0, 4.0, 1.0, 5.0}) c.number(v);
    c.accumulator.add_null();
    const ColumnProfile p = c.profile();
    EXPECT_EQ(p.type_str, "int");
    EXPECT_EQ(p.non_null_count, 5);
    // The values 3, 1, 4, 1, 5 have four distinct members. The share is taken over the 5 non-null
    // values, giving 80 %; dividing by all 6 cells would give about 66.7 %.
    EXPECT_EQ(p.unique_approx, 4);
    EXPECT_EQ(p.unique_pct, 80.0);
    EXPECT_DOUBLE_EQ(p.mean, 2.8);
    // Readable here because profile() has already finished this same accumulator.
    EXPECT_EQ(p.variance, c.accumulator.variance);
    EXPECT_EQ(p.val_min, 1.0);
    EXPECT_EQ(p.val_max, 5.0);
    EXPECT_EQ(p.range, 4.0);
    EXPECT_EQ(p.min_str_len, 0);
    EXPECT_EQ(p.max_str_len, 0);
    EXPECT_EQ(p.mean_str_len, 0.0);
    EXPECT_FALSE(p.is_constant);
    EXPECT_FALSE(p.is_high_cardinality);
}

TEST(DeriveProfile, ConstantColumn) {
    Column c;
    c.accumulator.kind = ValueKind::INT;
    for (int i = 0; i < 10; ++i) c.number(7.0);
    const ColumnProfile p = c.profile();
    // Equal numbers hash alike and touch one register with one rank, so ten adds leave the same
    // sketch as one.
    EXPECT_EQ(p.unique_approx, 1);
    EXPECT_TRUE(p.is_constant);
    EXPECT_EQ(p.stddev, 0.0);
    EXPECT_EQ(p.range, 0.0);
}

TEST(DeriveProfile, StringColumnsPublishLengthsOnly) {
    for (ValueKind kind : {ValueKind::STR, ValueKind::DATETIME}) {
        Column c;
        c.accumulator.kind = kind;
        for (int i = 0; i < 10000; ++i) c.text(std::to_string(i));
        const ColumnProfile p = c.profile();
        // The sketch says 10046: never more than there are values.
        EXPECT_EQ(p.unique_approx, 10000);
        EXPECT_EQ(p.unique_pct, 100.0);
        EXPECT_TRUE(p.is_high_cardinality);
        EXPECT_EQ(p.min_str_len, 1);
        EXPECT_EQ(p.max_str_len, 4);
        // Weighted by digit count: 10 texts of one digit, 90 of two, 900 of three and 9000 of four
        // make 38890 characters, a mean of 3.889.
        EXPECT_DOUBLE_EQ(p.mean_str_len, (10 * 1 + 90 * 2 + 900 * 3 + 9000 * 4) / 10000.0);
        EXPECT_EQ(p.mean, 0.0);
        EXPECT_EQ(p.variance, 0.0);
        EXPECT_EQ(p.val_min, 0.0);
        EXPECT_EQ(p.range, 0.0);
    }
}

TEST(DeriveProfile, FlagThresholdsAreStrict) {
    // 1 null in 5 cells: exactly 20 %.
    Column nulls;
    nulls.accumulator.kind = ValueKind::FLOAT;
    for (double v : {1.0, 2.0, 3.0, 4.0}) nulls.number(v);
    nulls.accumulator.add_null();
    EXPECT_EQ(nulls.profile().null_pct, 20.0);
    EXPECT_FALSE(nulls.profile().has_high_nulls);
    // A second null makes 2 in 6 cells, about 33.3 %, which is past the threshold.
    nulls.accumulator.add_null();
    EXPECT_TRUE(nulls.profile().has_high_nulls);

    // 9 distinct among 10 values: exactly 90 %.
    Column distinct;
    distinct.accumulator.kind = ValueKind::INT;
    for (double v : {1, 2, 3, 4, 5, 6, 7, 8, 9, 9}) distinct.number(v);
    const ColumnProfile p = distinct.profile();
    // Fatal on purpose: unless the estimate rounds to 9, the share is not on the 90 % boundary and
    // the checks below prove nothing.
    ASSERT_EQ(p.unique_approx, 9);
    EXPECT_EQ(p.unique_pct, 90.0);
    EXPECT_FALSE(p.is_high_cardinality);
}

TEST(DeriveProfile, DistinctCountNeverAboveTheValues) {
    // 24000..24999: the sketch estimates 1011 distinct values among 1000.
    Column c;
    c.accumulator.kind = ValueKind::INT;
    for (int v = 24000; v < 25000; ++v) c.number(v);
    // Above 1000.5, rounding alone would publish at least 1001, so the 1000 expected below can
    // only come from the cap.
    ASSERT_GT(c.sketch().estimate(), 1000.5);
    ColumnProfile p = c.profile();
    EXPECT_EQ(p.unique_approx, 1000);
    EXPECT_EQ(p.unique_pct, 100.0);
    EXPECT_TRUE(p.is_high_cardinality);
    EXPECT_FALSE(p.is_constant);

    // Nulls do not count as values: the bound is the non-null count.
    for (int i = 0; i < 500; ++i) c.accumulator.add_null();
    // There are now 1500 cells. A cap on the total would let the estimate of 1011 through, while
    // the non-null cap holds it at 1000.
    p = c.profile();
    EXPECT_EQ(p.non_null_count, 1000);
    EXPECT_EQ(p.unique_approx, 1000);
    EXPECT_EQ(p.unique_pct, 100.0);
}

TEST(DeriveProfile, ExtremesOfColumnsWithoutFiniteValues) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::vector<double> values;
        // The range is max minus min, so two equal infinities give NaN, while -inf to inf gives
        // inf. Any NaN, or infinities of both signs, turns the mean into NaN.
        double min, max, range, mean;
    };
    const Case cases[] = {
        {{inf, inf}, inf, inf, std::nan(""), inf},
        {{-inf}, -inf, -inf, std::nan(""), -inf},
        {{-inf, inf}, -inf, inf, inf, std::nan("")},
        // NaN is never an extreme: with nothing else there is none to publish.
        {{std::nan(""), -std::nan("")}, 0.0, 0.0, 0.0, std::nan("")},
        {{std::nan(""), inf}, inf, inf, std::nan(""), std::nan("")},
    };
    for (const Case& k : cases) {
        Column c;
        c.accumulator.kind = ValueKind::FLOAT;
        for (double v : k.values) c.number(v);
        const ColumnProfile p = c.profile();
        SCOPED_TRACE(::testing::Message() << k.values.size() << " values, first " << k.values[0]);
        // NaN compares unequal to itself, so a plain equality check would reject the rows that
        // expect NaN.
        auto same = [](double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; };
        EXPECT_PRED2(same, p.val_min, k.min);
        EXPECT_PRED2(same, p.val_max, k.max);
        EXPECT_PRED2(same, p.range, k.range);
        EXPECT_PRED2(same, p.mean, k.mean);
        // NaN and infinities are values, not nulls, even where no extreme is published.
        EXPECT_EQ(p.non_null_count, static_cast<int64_t>(k.values.size()));
    }
}

}  // namespace
}  // namespace ostra
