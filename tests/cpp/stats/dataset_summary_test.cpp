/*
 * Checks the last step of profiling, where finish_profile turns a PartialProfile, column names,
 * origin data and pair sums into a DatasetProfile, along with the helpers file_name_of and
 * set_cell_totals. The finish_profile tests build accumulators from kinds and null counts, wrap
 * them with zeroed sketches, and hand in a separately filled pair matrix. Kinds, names,
 * accumulators and matrix flags are matched by column index, so they must all be given in the same
 * order.
 */
#include "stats/dataset_summary.hpp"
#include "stats/partial_profile.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stats/distinct_sketch.hpp"
#include "stats/value_kind.hpp"

namespace ostra {
namespace {

TEST(FileNameOf, Table) {
    struct Case {
        std::string path;
        std::string name;
    };
    // Either slash separates, and the last one of either sort decides: "a\\b/c.csv" and
    // "a/b\\c.csv" both give "c.csv". A path that ends in a separator has an empty name.
    const Case cases[] = {
        {"data/sales.csv", "sales.csv"}, {"C:\\dir\\sales.csv", "sales.csv"}, {"a\\b/c.csv", "c.csv"},
        {"a/b\\c.csv", "c.csv"},         {"sales.csv", "sales.csv"},         {"dir/", ""},
        {"dir\\", ""},                   {"", ""},                           {"/abs/path/f", "f"},
    };
    for (const Case& c : cases) EXPECT_EQ(file_name_of(c.path), c.name) << c.path;
}

// Finished accumulators for the given kinds, every one with `rows` cells of
// which `nulls[c]` are null; numeric columns hold 1, 2, 3, ...
std::vector<ColumnAccumulator> columns(const std::vector<ValueKind>& kinds, const std::vector<int>& nulls, int rows) {
    std::vector<ColumnAccumulator> out(kinds.size());
    for (size_t c = 0; c < kinds.size(); ++c) {
        out[c].kind = kinds[c];
        // The first nulls[c] rows are null and each later row stores its own index: with 2 nulls
        // in 10 rows, a numeric column holds 2 to 9 and a text column has lengths 2 to 9.
        for (int r = 0; r < rows; ++r) {
            if (r < nulls[c])
                out[c].add_null();
            else if (is_numeric_kind(kinds[c]))
                out[c].add_number(r);
            else
                out[c].add_string_length(r);
        }
        // Done here because partial_of passes the accumulators on as they are.
        out[c].finish();
    }
    return out;
}

// A partial holding `accs`, with empty sketches and no pair pass.
PartialProfile partial_of(std::vector<ColumnAccumulator> accs) {
    PartialProfile partial;
    // One run of SKETCH_REGISTERS zeros per column. It must be sized before the next line moves
    // accs away and leaves its size unreliable.
    partial.sketches.assign(accs.size() * SKETCH_REGISTERS, 0);
    partial.columns = std::move(accs);
    return partial;
}

std::vector<std::string> names_of(size_t n) {
    std::vector<std::string> names;
    for (size_t c = 0; c < n; ++c) names.push_back("c" + std::to_string(c));
    return names;
}

PairSums sums_with_r(double r) {
    PairSums s;
    s.count = 2;
    // With both of these at 1 the coefficient is c_xy itself, so the tests can compare it exactly.
    s.c_xx = 1.0;
    s.c_yy = 1.0;
    s.c_xy = r;
    return s;
}

TEST(FinishProfile, CountsAndNullShare) {
    const std::vector<ValueKind> kinds = {ValueKind::INT, ValueKind::STR, ValueKind::BOOL, ValueKind::UNSET};
    // The nulls add up to 2 + 1 + 2 + 0 = 5 in 4 * 10 = 40 cells, which is the 12.5 % expected
    // below.
    const PartialProfile partial = partial_of(columns(kinds, {2, 1, 2, 0}, 10));
    // A single member forms no pair, hence the empty correlations at the end.
    const PairSumsMatrix pairs = PairSumsMatrix::over({true, false, false, false}, 4);
    const DatasetProfile p =
        finish_profile(partial, names_of(4), ProfileOrigin{"data/t.csv", "t.csv", 10, true, 12.5}, &pairs);
    EXPECT_EQ(p.file_path, "data/t.csv");
    EXPECT_EQ(p.file_name, "t.csv");
    EXPECT_EQ(p.num_rows, 10);
    EXPECT_EQ(p.num_cols, 4);
    EXPECT_EQ(p.num_numeric, 2);  // int and bool
    EXPECT_EQ(p.num_string, 2);   // str and unknown
    EXPECT_EQ(p.total_null_cells, 5);
    EXPECT_EQ(p.total_cells, 40);
    EXPECT_EQ(p.overall_null_pct, 12.5);
    // Copied from the ProfileOrigin above; that it equals the null share is a coincidence.
    EXPECT_EQ(p.scan_time_ms, 12.5);
    EXPECT_TRUE(p.is_sampled);
    ASSERT_EQ(p.columns.size(), 4u);
    EXPECT_EQ(p.columns[1].name, "c1");
    EXPECT_EQ(p.columns[1].type_str, "str");
    EXPECT_EQ(p.columns[3].type_str, "unknown");
    EXPECT_TRUE(p.correlations.empty());
}

TEST(FinishProfile, NoRowsMeansNoCells) {
    const PartialProfile partial = partial_of(columns({ValueKind::UNSET, ValueKind::UNSET}, {0, 0}, 0));
    const PairSumsMatrix pairs = PairSumsMatrix::over({false, false}, 2);
    const DatasetProfile p = finish_profile(partial, names_of(2), ProfileOrigin{"h.csv", "h.csv", 0, false, 0.0}, &pairs);
    EXPECT_EQ(p.total_cells, 0);
    // A plain division would be 0 / 0 and give NaN, so a table without cells has to report 0.
    EXPECT_EQ(p.overall_null_pct, 0.0);
    EXPECT_EQ(p.num_string, 2);
}

TEST(FinishProfile, CorrelationsStrongestFirst) {
    const std::vector<ValueKind> kinds = {ValueKind::INT, ValueKind::FLOAT, ValueKind::BOOL, ValueKind::INT};
    const PartialProfile partial = partial_of(columns(kinds, {0, 0, 0, 0}, 5));
    // The bool column counts as numeric in the totals but is left out of the pairs. Members 0, 1
    // and 2 are therefore columns 0, 1 and 3, and at(1, 2) must be reported as c1 with c3.
    PairSumsMatrix pairs = PairSumsMatrix::over({true, true, false, true}, 4);
    pairs.at(0, 1) = sums_with_r(0.75);
    pairs.at(0, 2) = sums_with_r(-0.95);
    pairs.at(1, 2) = sums_with_r(0.8);
    const DatasetProfile p = finish_profile(partial, names_of(4), ProfileOrigin{"t.csv", "t.csv", 5, false, 1.0}, &pairs);
    // All four columns hold 0 to 4, so these coefficients can only come from the planted sums, not
    // from the column data.
    ASSERT_EQ(p.correlations.size(), 3u);
    EXPECT_EQ(p.correlations[0].r, -0.95);
    EXPECT_EQ(p.correlations[0].col_a, "c0");
    EXPECT_EQ(p.correlations[0].col_b, "c3");
    EXPECT_EQ(p.correlations[0].direction, "negative");
    EXPECT_EQ(p.correlations[0].strength, "very_strong");
    EXPECT_EQ(p.correlations[1].r, 0.8);
    EXPECT_EQ(p.correlations[1].col_a, "c1");
    EXPECT_EQ(p.correlations[1].col_b, "c3");
    // The label changes somewhere above 0.8, since 0.95 is already very_strong.
    EXPECT_EQ(p.correlations[1].strength, "strong");
    EXPECT_EQ(p.correlations[2].r, 0.75);
    EXPECT_EQ(p.correlations[2].col_a, "c0");
    EXPECT_EQ(p.correlations[2].col_b, "c1");
}

TEST(SetCellTotals, NullShare) {
    DatasetProfile p;
    p.num_rows = 10;
    p.num_cols = 4;
    p.total_null_cells = 5;
    set_cell_totals(p);
    EXPECT_EQ(p.total_cells, 40);
    EXPECT_EQ(p.overall_null_pct, 12.5);
    // The 5 null cells stay in place, so the second call must overwrite the old 12.5 with 0 rather
    // than keep it or divide 5 by 0.
    p.num_rows = 0;
    set_cell_totals(p);
    EXPECT_EQ(p.total_cells, 0);
    EXPECT_EQ(p.overall_null_pct, 0.0);
}

}  // namespace
}  // namespace ostra
