/*
 * Checks select_correlations, which picks the column pairs whose Pearson coefficient is strong
 * enough, labels them and sorts them by magnitude. Each selection test plants chosen coefficients
 * in a PairSumsMatrix with sums_with_r, so no column data is needed, and passes names and kinds
 * alongside. Matrix positions count only the columns flagged as members, so results have to be
 * mapped back to the full list of names.
 */
#include "stats/correlation.hpp"

#include "stats/column_profile.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace ostra {
namespace {

// A state whose Pearson coefficient is exactly r: n = 2, co-moments 1, 1 and r.
PairSums sums_with_r(double r) {
    PairSums s;
    s.count = 2;
    s.c_xx = 1.0;
    s.c_yy = 1.0;
    s.c_xy = r;
    return s;
}

// Names and kinds of the columns a selection reads.
struct Columns {
    std::vector<std::string> names;
    std::vector<ValueKind> kinds;
};

// Fills both vectors in step, so one index means the same column in each.
Columns columns(std::initializer_list<std::pair<const char*, ValueKind>> list) {
    Columns out;
    for (const auto& [name, kind] : list) {
        out.names.push_back(name);
        out.kinds.push_back(kind);
    }
    return out;
}

std::vector<CorrelationResult> select_correlations(const Columns& c, const PairSumsMatrix& matrix) {
    // The ostra:: prefix selects the three-argument function from the header rather than this
    // helper of the same name.
    return ostra::select_correlations(c.names, c.kinds, matrix);
}

TEST(SelectCorrelations, ThresholdKindsAndLabels) {
    const Columns profiles = columns({{"a", ValueKind::INT}, {"b", ValueKind::FLOAT}, {"c", ValueKind::INT},
                                      {"d", ValueKind::FLOAT}});
    PairSumsMatrix matrix = PairSumsMatrix::over({true, true, true, true}, 4);
    // Guards the fixture: the co-moments of 1 must give back 0.7 bit for bit, or the pair planted
    // next would not sit exactly on the threshold.
    ASSERT_EQ(pearson(sums_with_r(0.7)), 0.7);
    matrix.at(0, 1) = sums_with_r(0.7);
    matrix.at(0, 2) = sums_with_r(-0.6999);
    matrix.at(0, 3) = sums_with_r(-0.9);
    matrix.at(1, 2) = PairSums{};  // no common rows: NaN
    matrix.at(1, 3) = sums_with_r(0.0);
    matrix.at(2, 3) = sums_with_r(0.6999);

    const std::vector<CorrelationResult> out = select_correlations(profiles, matrix);
    // Two of the six pairs pass: 0.7 is included, 0.6999 is not under either sign, and NaN is
    // dropped. The pair a and d leads because 0.9 exceeds 0.7 in magnitude, although it comes
    // later in the matrix.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].col_a, "a");
    EXPECT_EQ(out[0].col_b, "d");
    EXPECT_EQ(out[0].r, -0.9);
    EXPECT_EQ(out[0].direction, "negative");
    EXPECT_EQ(out[0].strength, "very_strong");
    EXPECT_EQ(out[1].col_a, "a");
    EXPECT_EQ(out[1].col_b, "b");
    EXPECT_EQ(out[1].r, 0.7);
    EXPECT_EQ(out[1].direction, "positive");
    EXPECT_EQ(out[1].strength, "strong");
}

TEST(SelectCorrelations, OnlyIntAndFloatColumnsArePaired) {
    for (ValueKind other : {ValueKind::BOOL, ValueKind::STR, ValueKind::DATETIME, ValueKind::UNSET}) {
        const Columns profiles = columns({{"x", ValueKind::FLOAT}, {"y", other}});
        PairSumsMatrix matrix = PairSumsMatrix::over({true, true}, 2);
        // A perfect coefficient leaves the column's kind as the only ground for rejecting the
        // pair.
        matrix.at(0, 1) = sums_with_r(1.0);
        EXPECT_TRUE(select_correlations(profiles, matrix).empty()) << type_name(other);
    }
}

TEST(SelectCorrelations, StrongestFirstWithNamesFromTheSubset) {
    // Column 1 is a str column outside the matrix; members map back to columns 0, 2, 3.
    const Columns profiles = columns({{"p", ValueKind::INT}, {"s", ValueKind::STR}, {"q", ValueKind::FLOAT},
                                      {"r", ValueKind::INT}});
    PairSumsMatrix matrix = PairSumsMatrix::over({true, false, true, true}, 4);
    matrix.at(0, 1) = sums_with_r(0.75);
    matrix.at(0, 2) = sums_with_r(-0.95);
    // Members 1 and 2 are columns 2 and 3, so this pair must come out as q and r; using the
    // positions as column indexes would name s and q.
    matrix.at(1, 2) = sums_with_r(0.8);
    const std::vector<CorrelationResult> out = select_correlations(profiles, matrix);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].r, -0.95);
    EXPECT_EQ(out[0].col_a + out[0].col_b, "pr");
    EXPECT_EQ(out[1].r, 0.8);
    EXPECT_EQ(out[1].col_a + out[1].col_b, "qr");
    EXPECT_EQ(out[2].r, 0.75);
    EXPECT_EQ(out[2].col_a + out[2].col_b, "pq");
}

TEST(PairSumsMatrix, FewerThanTwoMembersHoldNoPairs) {
    EXPECT_TRUE(PairSumsMatrix::over({}, 0).sums.empty());
    EXPECT_TRUE(PairSumsMatrix::over({false, true, false}, 3).sums.empty());
    // Each unordered pair is stored once: 5 members give 5 * 4 / 2 = 10.
    EXPECT_EQ(PairSumsMatrix::over({true, true, true, true, true}, 5).sums.size(), 10u);
}

}  // namespace
}  // namespace ostra
