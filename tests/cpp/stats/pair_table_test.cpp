#include "stats/pair_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "stats/correlation.hpp"
#include "stats/pair_sums.hpp"

namespace ostra {
namespace {

// One row of a numeric table: a value per column, or absent.
struct Cell {
    bool present;
    double value;
};
using Table = std::vector<std::vector<Cell>>;

// Feeds rows as the scanner does: a column gets its slot with its first value.
void feed(PairTable& table, const Table& rows, size_t begin, size_t end, const std::vector<size_t>& flush_after = {}) {
    for (size_t r = begin; r < end; ++r) {
        for (size_t c = 0; c < rows[r].size(); ++c) {
            if (!rows[r][c].present) continue;
            int32_t slot = table.slot_of(c);
            if (slot < 0) slot = table.add_column(c, rows[r][c].value);
            table.set_value(slot, rows[r][c].value);
        }
        table.end_row();
        for (size_t f : flush_after) {
            if (f == r) table.flush();
        }
    }
    table.flush();
}

PairSumsMatrix all_columns(size_t ncols) { return PairSumsMatrix::over(std::vector<bool>(ncols, true), ncols); }

Table random_table(size_t nrows, size_t ncols, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    Table rows(nrows, std::vector<Cell>(ncols));
    for (size_t r = 0; r < nrows; ++r) {
        const double common = unit(rng);
        for (size_t c = 0; c < ncols; ++c) {
            // Columns come alive at different rows, so slots are not in column order.
            const bool alive = r >= (ncols - c) * 3 % 17;
            rows[r][c] = Cell{alive && rng() % 10 < 7, 100.0 * c + common * (c + 1) + 0.1 * unit(rng)};
        }
    }
    return rows;
}

::testing::AssertionResult same_bits(const PairSums& a, const PairSums& b) {
    const double fa[] = {a.sum_x, a.sum_y, a.sum_xy, a.sum_xx, a.sum_yy, a.shift_x, a.shift_y};
    const double fb[] = {b.sum_x, b.sum_y, b.sum_xy, b.sum_xx, b.sum_yy, b.shift_x, b.shift_y};
    if (a.count != b.count || std::memcmp(fa, fb, sizeof fa) != 0) {
        return ::testing::AssertionFailure() << "count " << a.count << " vs " << b.count << ", sum_xy " << a.sum_xy
                                             << " vs " << b.sum_xy << ", sum_xx " << a.sum_xx << " vs " << b.sum_xx;
    }
    return ::testing::AssertionSuccess();
}

TEST(PairTable, SumsEqualRowByRowReferenceBitForBit) {
    for (size_t ncols : {size_t{2}, size_t{3}, size_t{9}, size_t{11}, size_t{20}}) {
        const Table rows = random_table(300, ncols, ncols);
        PairTable table(ncols);
        feed(table, rows, 0, rows.size());
        PairSumsMatrix matrix = all_columns(ncols);
        table.merge_into(matrix);

        // Reference: each column's first value is its reference point, as in the table.
        std::vector<double> first(ncols, 0.0);
        std::vector<bool> seen(ncols, false);
        for (const auto& row : rows) {
            for (size_t c = 0; c < ncols; ++c) {
                if (row[c].present && !seen[c]) {
                    seen[c] = true;
                    first[c] = row[c].value;
                }
            }
        }
        for (size_t i = 0; i < ncols; ++i) {
            for (size_t j = i + 1; j < ncols; ++j) {
                PairSums reference;
                reference.shift_x = shift_for(first[i]);
                reference.shift_y = shift_for(first[j]);
                for (const auto& row : rows) {
                    if (row[i].present && row[j].present)
                        reference.add_shifted(row[i].value - reference.shift_x, row[j].value - reference.shift_y);
                }
                ASSERT_GT(reference.count, 0);
                EXPECT_TRUE(same_bits(matrix.at(i, j), reference)) << ncols << " columns, pair " << i << "," << j;
            }
        }
    }
}

TEST(PairTable, DenseBlocksMatchRowByRowUpToRounding) {
    // Every row has every column: the block-sum road. 300 rows leave a partial last block.
    const size_t ncols = 37;
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    Table rows(300, std::vector<Cell>(ncols));
    for (auto& row : rows) {
        const double common = unit(rng);
        for (size_t c = 0; c < ncols; ++c) row[c] = Cell{true, 1e4 * c + common * (c + 1) + 0.1 * unit(rng)};
    }
    PairTable table(ncols);
    feed(table, rows, 0, rows.size());
    PairSumsMatrix matrix = all_columns(ncols);
    table.merge_into(matrix);
    auto close = [](double a, double b) { return std::fabs(a - b) <= 1e-11 * std::max({std::fabs(a), std::fabs(b), 1e-9}); };
    for (size_t i = 0; i < ncols; ++i) {
        for (size_t j = i + 1; j < ncols; ++j) {
            PairSums reference;
            for (const auto& row : rows) reference.add_pair(row[i].value, row[j].value);
            const PairSums& got = matrix.at(i, j);
            EXPECT_EQ(got.count, reference.count);
            EXPECT_TRUE(close(got.sum_x, reference.sum_x) && close(got.sum_y, reference.sum_y) &&
                        close(got.sum_xy, reference.sum_xy) && close(got.sum_xx, reference.sum_xx) &&
                        close(got.sum_yy, reference.sum_yy))
                << "pair " << i << "," << j;
            EXPECT_NEAR(pearson(got), pearson(reference), 1e-12);
        }
    }
}

TEST(PairTable, BlockFlushesDoNotChangeSums) {
    const size_t ncols = 10;
    const Table rows = random_table(200, ncols, 99);
    PairTable plain(ncols);
    feed(plain, rows, 0, rows.size());
    PairTable flushed(ncols);
    feed(flushed, rows, 0, rows.size(), {0, 1, 2, 5, 17, 18, 40, 41, 42, 100, 150, 151});
    PairSumsMatrix a = all_columns(ncols);
    PairSumsMatrix b = all_columns(ncols);
    plain.merge_into(a);
    flushed.merge_into(b);
    for (size_t p = 0; p < a.sums.size(); ++p) EXPECT_TRUE(same_bits(a.sums[p], b.sums[p])) << "pair " << p;
}

TEST(PairTable, RowsWithoutValuesAndLoneColumnsCountNothing) {
    PairTable table(3);
    table.end_row();  // nothing staged
    const int32_t s0 = table.add_column(0, 1.0);
    table.set_value(s0, 1.0);
    table.end_row();  // column 0 alone: no pair
    const int32_t s2 = table.add_column(2, 5.0);
    table.set_value(s0, 2.0);
    table.set_value(s2, 5.0);
    table.end_row();
    table.set_value(s0, 3.0);
    table.set_value(s2, 7.0);
    table.end_row();
    table.flush();
    PairSumsMatrix matrix = all_columns(3);
    table.merge_into(matrix);
    EXPECT_EQ(matrix.at(0, 1).count, 0);
    EXPECT_EQ(matrix.at(1, 2).count, 0);
    const PairSums& s = matrix.at(0, 2);
    EXPECT_EQ(s.count, 2);
    EXPECT_EQ(s.shift_x, 1.0);
    EXPECT_EQ(s.shift_y, 5.0);
    EXPECT_EQ(s.sum_x, 3.0);   // (2-1) + (3-1)
    EXPECT_EQ(s.sum_y, 2.0);   // (5-5) + (7-5)
    EXPECT_EQ(s.sum_xy, 4.0);
    EXPECT_EQ(s.sum_xx, 5.0);
    EXPECT_EQ(s.sum_yy, 4.0);
}

TEST(PairTable, MatrixOverASubsetSkipsOtherColumns) {
    PairTable table(4);
    for (int r = 0; r < 5; ++r) {
        for (size_t c = 0; c < 4; ++c) {
            int32_t slot = table.slot_of(c);
            if (slot < 0) slot = table.add_column(c, 0.0);
            table.set_value(slot, static_cast<double>(r * (c + 1)));
        }
        table.end_row();
    }
    table.flush();
    PairSumsMatrix matrix = PairSumsMatrix::over({true, false, true, true}, 4);
    table.merge_into(matrix);
    ASSERT_EQ(matrix.size(), 3u);
    EXPECT_EQ(matrix.columns, (std::vector<int32_t>{0, 2, 3}));
    EXPECT_EQ(matrix.member_of, (std::vector<int32_t>{0, -1, 1, 2}));
    EXPECT_EQ(matrix.at(0, 1).count, 5);
    EXPECT_EQ(matrix.at(0, 2).count, 5);
    EXPECT_EQ(matrix.at(1, 2).count, 5);
    EXPECT_NEAR(pearson(matrix.at(0, 2)), 1.0, 1e-15);
}

TEST(PairTable, ConstantOverCommonRowsAtAnyScale) {
    // y's first value comes from a row without x, so its reference point is
    // not the constant it keeps on the common rows.
    // The largest scale keeps n * sum_xx finite for 5000 rows.
    for (double scale : {1e-150, 1e-7, 1.0, 1e7, 1e140}) {
        for (size_t n : {size_t{3}, size_t{17}, size_t{200}, size_t{5000}}) {
            PairTable table(2);
            const int32_t sy = table.add_column(1, 5.3 * scale);
            table.set_value(sy, 5.3 * scale);
            table.end_row();
            int32_t sx = -1;
            for (size_t i = 0; i < n; ++i) {
                const double x = scale * (0.37 * static_cast<double>(i) + 1.1);
                if (sx < 0) sx = table.add_column(0, x);
                table.set_value(sx, x);
                table.set_value(sy, 0.3 * scale);
                table.end_row();
            }
            table.flush();
            PairSumsMatrix matrix = all_columns(2);
            table.merge_into(matrix);
            EXPECT_EQ(matrix.at(0, 1).count, static_cast<int64_t>(n));
            EXPECT_EQ(pearson(matrix.at(0, 1)), 0.0) << "scale " << scale << ", " << n << " rows";
        }
    }
}

TEST(PairTable, SplitBetweenTablesGivesTheExactR) {
    // x near 1e4 with a spread of 1e-3 and y = 2x + noise, cut between tables
    // (partials) at various rows; every table has its own reference points.
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    const size_t n = 4000;
    Table rows(n, std::vector<Cell>(2));
    long double mx = 0, my = 0;
    for (auto& row : rows) {
        const double x = 1e4 + 1e-3 * unit(rng);
        row[0] = Cell{true, x};
        row[1] = Cell{true, 2.0 * x + 1e-3 * unit(rng)};
        mx += x;
        my += row[1].value;
    }
    mx /= n;
    my /= n;
    long double sxy = 0, sxx = 0, syy = 0;
    for (const auto& row : rows) {
        sxy += (row[0].value - mx) * (row[1].value - my);
        sxx += (row[0].value - mx) * (row[0].value - mx);
        syy += (row[1].value - my) * (row[1].value - my);
    }
    const double exact = static_cast<double>(sxy / std::sqrt(sxx * syy));

    for (const std::vector<size_t>& cuts : std::vector<std::vector<size_t>>{{}, {1}, {2000}, {15, 16, 33}, {999, 3999}}) {
        PairSumsMatrix matrix = all_columns(2);
        size_t begin = 0;
        std::vector<size_t> ends = cuts;
        ends.push_back(n);
        for (size_t end : ends) {
            PairTable table(2);
            feed(table, rows, begin, end);
            table.merge_into(matrix);
            begin = end;
        }
        EXPECT_EQ(matrix.at(0, 1).count, static_cast<int64_t>(n));
        EXPECT_NEAR(pearson(matrix.at(0, 1)), exact, 1e-9) << cuts.size() << " cuts";
    }
}

TEST(PairTable, PairIndexCoversTheTriangle) {
    for (size_t n : {size_t{2}, size_t{5}, size_t{33}}) {
        size_t expected = 0;
        for (size_t i = 0; i < n; ++i) {
            for (size_t j = i + 1; j < n; ++j) EXPECT_EQ(PairTable::pair_index(n, i, j), expected++);
        }
    }
}

}  // namespace
}  // namespace ostra
