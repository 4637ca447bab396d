#include "stats/pair_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "stats/correlation.hpp"
#include "stats/pair_kernels.hpp"
#include "stats/pair_pass.hpp"
#include "stats/pair_sums.hpp"

namespace {
// CTest runs these tests once more for each narrower kernel (see tests/cpp/CMakeLists.txt).
const bool kernels_capped = [] {
    const char* cap = std::getenv("OSTRA_TEST_PAIR_KERNELS");
    const std::string level = cap ? cap : "";
    if (level == "avx2") ostra::cap_pair_kernels(ostra::PairKernels::AVX2);
    if (level == "generic") ostra::cap_pair_kernels(ostra::PairKernels::GENERIC);
    return true;
}();
}  // namespace
#include "support/pair_reference.hpp"

namespace ostra {
namespace {

// One row of a numeric table: a value per column, or absent.
struct Cell {
    bool present;
    double value;
};
using Table = std::vector<std::vector<Cell>>;

constexpr double inf = std::numeric_limits<double>::infinity();
const Cell NA{false, 0.0};

// Feeds rows as the scanner does: a column gets its slot with its first value.
// With flush_every > 0 the block is also flushed after every flush_every rows.
void feed(PairTable& table, const Table& rows, size_t begin, size_t end, size_t flush_every = 0) {
    for (size_t r = begin; r < end; ++r) {
        for (size_t c = 0; c < rows[r].size(); ++c) {
            if (!rows[r][c].present) continue;
            int32_t slot = table.slot_of(c);
            if (slot < 0) slot = table.add_column(c, rows[r][c].value);
            table.set_value(slot, rows[r][c].value);
        }
        table.end_row();
        if (flush_every > 0 && (r + 1 - begin) % flush_every == 0) table.flush();
    }
    table.flush();
}

PairSumsMatrix all_columns(size_t ncols) { return PairSumsMatrix::over(std::vector<bool>(ncols, true), ncols); }

// How rows reach the matrix: cut into tables at `cuts` (as into byte ranges or
// batches), merged in row order or reversed, each flushed every `flush_every` rows and
// staging blocks of `block_rows` rows (0: the table's own choice).
struct Split {
    std::vector<size_t> cuts;
    size_t flush_every;
    bool reversed;
    size_t block_rows = 0;
};

PairSumsMatrix run_split(const Table& rows, const Split& split) {
    const size_t ncols = rows.empty() ? 0 : rows[0].size();
    std::vector<size_t> bounds{0, rows.size()};
    for (size_t cut : split.cuts) bounds.push_back(std::min(cut, rows.size()));
    std::sort(bounds.begin(), bounds.end());
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
    std::vector<PairTable> tables;
    for (size_t i = 0; i + 1 < bounds.size(); ++i) {
        tables.emplace_back(ncols, split.block_rows);
        feed(tables.back(), rows, bounds[i], bounds[i + 1], split.flush_every);
    }
    if (split.reversed) std::reverse(tables.begin(), tables.end());
    PairSumsMatrix matrix = all_columns(ncols);
    for (const PairTable& t : tables) t.merge_into(matrix);
    return matrix;
}

std::vector<Split> splits_for(size_t n) {
    std::vector<size_t> every_five;
    for (size_t r = 5; r < n; r += 5) every_five.push_back(r);
    return {
        {{}, 0, false},
        {{}, 1, false},
        {{}, 3, false},
        {{1}, 0, false},
        {{n / 2}, 0, true},
        {{1, 2, 3, n / 3, 2 * n / 3}, 2, false},
        {every_five, 0, true},
        // Blocks of one row, of a few, of a kernel chunk's fraction and of more than a chunk.
        {{}, 0, false, 1},
        {{n / 2}, 0, true, 7},
        {{}, 0, false, 64},
        {{n / 3}, 0, false, 300},
    };
}

ostra_test::Column column_of(const Table& rows, size_t c) {
    ostra_test::Column out;
    for (const auto& row : rows) out.push_back(row[c].present ? std::optional<double>(row[c].value) : std::nullopt);
    return out;
}

// Every pair of `matrix` against the long double two-pass over the pair's shared rows.
void expect_exact(const PairSumsMatrix& matrix, const Table& rows, const std::string& what) {
    const size_t ncols = rows[0].size();
    for (size_t i = 0; i < ncols; ++i) {
        for (size_t j = i + 1; j < ncols; ++j) {
            const ostra_test::ExactPair e = ostra_test::exact_pair(column_of(rows, i), column_of(rows, j));
            const double want = e.r();
            const double got = pearson(matrix.at(i, j));
            SCOPED_TRACE(::testing::Message() << what << ", pair " << i << "," << j << ": want " << want);
            EXPECT_EQ(matrix.at(i, j).count, e.count);
            if (std::isnan(want)) {
                EXPECT_TRUE(std::isnan(got)) << got;
            } else if (e.constant) {
                EXPECT_EQ(got, 0.0);
            } else {
                EXPECT_NEAR(got, want, 1e-9);
                EXPECT_LE(std::fabs(got), 1.0);
            }
        }
    }
}

Table from_columns(const std::vector<std::vector<Cell>>& columns) {
    Table rows(columns[0].size(), std::vector<Cell>(columns.size()));
    for (size_t c = 0; c < columns.size(); ++c) {
        for (size_t r = 0; r < rows.size(); ++r) rows[r][c] = columns[c][r];
    }
    return rows;
}

Cell at(double v) { return Cell{true, v}; }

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

// x and y related with some scatter on `n` shared rows; before and between them,
// rows where one column holds `far` and the other nothing (and, if `third`, a third
// column related to both, present on the shared rows and on the far rows of y).
Table far_values_off_the_shared_rows(double far, size_t n, bool third) {
    std::vector<Cell> x, y, z;
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i);
        if (i % 7 == 0) {
            x.push_back(at(far * (1.0 + t / 100.0)));
            y.push_back(NA);
            z.push_back(NA);
        }
        if (i % 11 == 3) {
            x.push_back(NA);
            y.push_back(at(-far));
            z.push_back(third ? at(0.1 * t) : NA);
        }
        x.push_back(at(0.5 * t + 0.3 * std::sin(t)));
        y.push_back(at(-1.5 * t + std::cos(1.7 * t)));
        z.push_back(at(0.01 * t * t - std::sin(0.3 * t)));
    }
    std::vector<std::vector<Cell>> columns{x, y};
    if (third) columns.push_back(z);
    return from_columns(columns);
}

struct Case {
    std::string name;
    Table rows;
};

std::vector<Case> cases() {
    std::vector<Case> out;
    // A far first value on a row the partner lacks.
    out.push_back({"far first x", from_columns({{at(1e8), at(1), at(2), at(3), at(4)},
                                                 {NA, at(2), at(4.1), at(5.9), at(8.2)}})});
    {
        std::vector<Cell> x{NA}, y{at(1e9)};
        for (int i = 1; i <= 40; ++i) {
            x.push_back(at(i));
            y.push_back(at(2.0 * i + 0.3 * ((i * 7) % 5 - 2)));
        }
        out.push_back({"far first y", from_columns({x, y})});
    }
    {
        // A first value of 999999999999998592 on a row without the partner.
        std::vector<Cell> x{at(999999999999998592.0)}, y{NA};
        for (int i = 0; i < 90; ++i) {
            x.push_back(at(1000.0 + 3.0 * i + 40.0 * std::sin(0.9 * i)));
            y.push_back(at(-2.0 * i + 20.0 * std::cos(1.3 * i)));
        }
        out.push_back({"first x near 1e18", from_columns({x, y})});
    }
    for (double far : {1e5, -1e10, 1e100, -1e300, 1e300}) {
        // A third column shares the far rows of y only where its products stay finite.
        out.push_back({"far " + std::to_string(far), far_values_off_the_shared_rows(far, 80, std::fabs(far) <= 1e100)});
    }
    for (double tiny : {1e-300, -3e-310}) {
        out.push_back({"tiny off the shared rows", far_values_off_the_shared_rows(tiny, 80, true)});
    }
    {
        // Shared values at a small scale, and mixed signs around zero with far values of
        // both signs on the rows of one column alone.
        std::vector<Cell> x, y, u, v;
        for (int i = 0; i < 70; ++i) {
            const double t = (i % 2 ? -1.0 : 1.0) * (0.1 * i + 0.05);
            const bool hole = i % 9 == 4;
            x.push_back(hole ? NA : at(1e-150 * (i + std::sin(i))));
            y.push_back(hole || i % 13 == 2 ? NA : at(-1e-150 * (2.0 * i + std::cos(i))));
            u.push_back(hole ? at(i % 2 ? -1e300 : 1e300) : at(t));
            v.push_back(hole ? NA : at(t * std::fabs(t) + 0.01 * std::sin(3.0 * i)));
        }
        out.push_back({"small scale and mixed signs", from_columns({x, y, u, v})});
    }
    {
        // Large common offset, small spread; far values where the partner is missing.
        std::mt19937_64 rng(5);
        std::uniform_real_distribution<double> unit(-1.0, 1.0);
        std::vector<Cell> x, y;
        for (int i = 0; i < 400; ++i) {
            const double xv = 1e4 + 1e-3 * unit(rng);
            const double yv = 2.0 * xv + 1e-3 * unit(rng);
            x.push_back(i % 10 == 3 ? NA : at(xv));
            y.push_back(i % 10 == 3 ? at(1e12) : i % 17 == 5 ? NA : at(yv));
        }
        out.push_back({"offset 1e4, spread 1e-3", from_columns({x, y})});
    }
    {
        // Spreads ten to twelve orders below the means, so a mean rounded to a double is off by
        // a visible share of the spread: in dense blocks, and with holes.
        std::mt19937_64 rng(11);
        std::uniform_real_distribution<double> unit(-1.0, 1.0);
        Table rows(500, std::vector<Cell>(3));
        for (auto& row : rows) {
            const double t = unit(rng);
            row[0] = at(-3e9 + 0.25 * t);
            row[1] = at(5e-3 + 1e-12 * (t + unit(rng)));
            row[2] = at(7e12 + 2.0 * (unit(rng) - t));
        }
        out.push_back({"offsets far above the spread, dense", rows});
        for (size_t r = 0; r < rows.size(); ++r) {
            if (r % 5 == 1) rows[r][r % 3] = NA;
        }
        out.push_back({"offsets far above the spread, holes", rows});
    }
    // Columns of their own slot order with holes: vector runs end inside a vector.
    out.push_back({"random 13 columns", random_table(300, 13, 13)});
    out.push_back({"random 40 columns", random_table(200, 40, 40)});
    {
        // Every row has every column: the dense road, large offsets of both signs.
        std::mt19937_64 rng(7);
        std::uniform_real_distribution<double> unit(-1.0, 1.0);
        const size_t ncols = 37;
        Table rows(300, std::vector<Cell>(ncols));
        for (auto& row : rows) {
            const double common = unit(rng);
            for (size_t c = 0; c < ncols; ++c) {
                const double sign = c % 3 == 0 ? -1.0 : 1.0;
                row[c] = at(sign * 1e4 * c + common * (c + 1) + 0.1 * unit(rng));
            }
        }
        out.push_back({"dense 37 columns", rows});
        // One column constant, one with an infinity: dense blocks with them stay dense.
        for (auto& row : rows) row[4] = at(0.1);
        rows[150][9] = at(-inf);
        out.push_back({"dense with constant and infinite", rows});
    }
    for (double scale : {1e-150, 1.0, 1e140}) {
        // x constant over the rows it shares with y, other values on rows y lacks.
        std::vector<Cell> x, y;
        for (int i = 0; i < 150; ++i) {
            const bool alone = i % 6 == 0;
            x.push_back(at(alone ? scale * (i % 12 ? 1e150 : -7.0) : 0.1 * scale));
            y.push_back(alone ? NA : at(scale * (i * 0.37 + (i % 5))));
        }
        out.push_back({"constant over the shared rows", from_columns({x, y})});
    }
    {
        // Wider than a kernel's panel and tile, with every kind of column at once: dense,
        // a few nulls (their blocks list the rows they lack), mostly null (they list the
        // rows they have), constant with nulls, constant only over the rows it shares with
        // column 7, and on every 17th row a single far or tiny value that no partner shares.
        std::mt19937_64 rng(70);
        std::uniform_real_distribution<double> unit(-1.0, 1.0);
        const size_t ncols = 70;
        Table rows(600, std::vector<Cell>(ncols));
        Table dense = rows;
        const double lone[] = {1e300, -1e300, 1e200, 1e-300, -3e-310, 1e8};
        for (size_t r = 0; r < rows.size(); ++r) {
            const double common = unit(rng), second = unit(rng);
            for (size_t c = 0; c < ncols; ++c) {
                const double missing = c % 5 == 1 ? 0.03 : c % 5 == 2 ? 0.4 : c % 5 == 3 ? 0.9 : 0.0;
                const bool present = (unit(rng) + 1.0) / 2.0 >= missing;
                const double scale = c % 3 == 0 ? 1e-3 : c % 3 == 1 ? 1.0 : 1e6;
                rows[r][c] = Cell{present, scale * (c + 1.0) + scale * ((c % 2 ? common : second) + 0.3 * unit(rng))};
            }
            rows[r][10] = Cell{r % 10 != 4, 0.25};
            rows[r][11] = Cell{true, rows[r][7].present ? -2.5 : 1e5 * unit(rng)};
            for (size_t c = 0; c < ncols; ++c) dense[r][c] = Cell{true, rows[r][c].value};
            if (r % 17 == 5) {
                for (size_t c = 0; c < ncols; ++c) rows[r][c].present = false;
                rows[r][(r / 17) % ncols] = Cell{true, lone[(r / 17) % 6]};
            }
        }
        out.push_back({"70 columns of every kind", rows});
        out.push_back({"70 dense columns", dense});
    }
    {
        // A column shifted by the bulk of its values, 1e9, which lie on rows y lacks: on
        // the rows it shares with y its values are near 1, far from the shift.
        std::mt19937_64 rng(9);
        std::uniform_real_distribution<double> unit(-1.0, 1.0);
        std::vector<Cell> x, y;
        for (int i = 0; i < 700; ++i) {
            const bool shared = i % 10 < 3;
            const double t = unit(rng);
            x.push_back(at(shared ? 1.0 + t : 1e9 + 1e3 * unit(rng)));
            y.push_back(shared ? at(2.0 * t + 0.5 * unit(rng)) : NA);
        }
        out.push_back({"shift far from the shared rows", from_columns({x, y})});
    }
    {
        // NaN and infinities: on a row x and y share, on one y and z share, and on
        // rows of one column alone. Pair (x, z) never sees them.
        std::vector<Cell> x, y, z;
        for (int i = 0; i < 60; ++i) {
            x.push_back(at(i + 0.5 * std::sin(i)));
            y.push_back(at(2.0 * i + std::cos(i)));
            z.push_back(at(-0.5 * i + std::sin(2.0 * i)));
        }
        x[5] = at(inf);
        z[5] = NA;
        z[12] = at(std::nan(""));
        x[12] = NA;
        x[0] = at(-inf);
        y[0] = NA;
        z[0] = NA;
        y[33] = at(std::nan(""));
        x[33] = NA;
        z[33] = NA;
        z[47] = at(inf);
        x[47] = NA;
        y[47] = NA;
        out.push_back({"non-finite values", from_columns({x, y, z})});
    }
    return out;
}

TEST(PairTable, RIsExactOverTheSharedRowsForAnySplit) {
    for (const Case& c : cases()) {
        const std::vector<Split> splits = splits_for(c.rows.size());
        for (size_t s = 0; s < splits.size(); ++s) {
            expect_exact(run_split(c.rows, splits[s]), c.rows, c.name + ", split " + std::to_string(s));
        }
    }
}

TEST(PairTable, FarFirstValueOfAPartlySharedColumn) {
    // The coefficient of the four shared rows, worked out independently.
    const Table rows = cases()[0].rows;
    for (const Split& split : splits_for(rows.size())) {
        EXPECT_NEAR(pearson(run_split(rows, split).at(0, 1)), 0.99899229802376, 1e-12);
    }
}

TEST(PairTable, NonFiniteValuesReachOnlyThePairsThatShareThem) {
    // The reference says so too; this states it without the reference.
    const Table rows = cases().back().rows;
    for (const Split& split : splits_for(rows.size())) {
        const PairSumsMatrix m = run_split(rows, split);
        EXPECT_TRUE(std::isnan(pearson(m.at(0, 1))));
        EXPECT_TRUE(std::isnan(pearson(m.at(1, 2))));
        EXPECT_LT(pearson(m.at(0, 2)), -0.9);
    }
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
    // Rows (2, 5) and (3, 7) only; column 0's value 1 has no partner.
    EXPECT_EQ(s.mean_x(), 2.5);
    EXPECT_EQ(s.mean_y(), 6.0);
    EXPECT_EQ(s.c_xx, 0.5);
    EXPECT_EQ(s.c_yy, 2.0);
    EXPECT_EQ(s.c_xy, 1.0);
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
    // y's first value comes from a row without x and is not the constant it keeps
    // on the common rows. The largest scale keeps x's co-moment finite for 5000 rows.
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

TEST(PairTable, TablesSharingAPassFoldFromSeveralThreads) {
    // As the ranges of a scan: one table each, one pass, folds at the same time; the pass
    // has a state per thread, and a pair's sums are merged over them.
    const Table rows = random_table(3000, 60, 60);
    for (size_t block_rows : {size_t{0}, size_t{64}}) {
        const auto pass = std::make_shared<PairPass>(60, 60, 2, PairTable::staging_bytes(60));
        std::vector<PairTable> tables;
        for (int t = 0; t < 3; ++t) tables.emplace_back(pass, block_rows);
        std::vector<std::thread> threads;
        for (size_t t = 0; t < tables.size(); ++t) {
            threads.emplace_back([&, t] { feed(tables[t], rows, t * 1000, (t + 1) * 1000); });
        }
        for (std::thread& t : threads) t.join();
        EXPECT_TRUE(pass->computed());
        PairSumsMatrix matrix = all_columns(60);
        pass->merge_into(matrix);
        expect_exact(matrix, rows, "shared pass, block rows " + std::to_string(block_rows));
    }
}

TEST(PairTable, ARangeReadAgainFromScratchKeepsNothingOfItsFirstReading) {
    // A stager with a state of its own reads its range again from scratch, as after a
    // wrong start: the sums of the first reading, over every panel of 60 columns, must be
    // gone, while those of the other stager stay.
    const Table rows = random_table(2000, 60, 60);
    const Table wrong = random_table(700, 60, 61);
    const auto pass = std::make_shared<PairPass>(60, 60, 2, PairTable::staging_bytes(60), 2);
    ASSERT_TRUE(pass->stagers_have_own_states());
    PairTable first(pass), second(pass);
    first.begin_range(60);
    second.begin_range(60);
    feed(first, wrong, 0, wrong.size());
    ASSERT_TRUE(first.can_restage());
    first.begin_range(60, true);
    feed(first, rows, 0, 1000);
    feed(second, rows, 1000, rows.size());
    PairSumsMatrix matrix = all_columns(60);
    pass->merge_into(matrix);
    expect_exact(matrix, rows, "read again from scratch");
}

TEST(PairTable, AColumnPastTheCapTurnsThePassOff) {
    const Table rows = random_table(200, 5, 5);
    for (int64_t cap : {int64_t{0}, int64_t{2}, int64_t{4}, int64_t{5}, EVERY_PAIR_COLUMN}) {
        PairTable table(PairPass::create(5, 5, cap, 1));
        feed(table, rows, 0, rows.size());
        const bool all_fit = cap < 0 || cap >= 5;
        EXPECT_EQ(table.pass()->computed(), all_fit) << cap;
        EXPECT_EQ(table.pass()->over_capacity(), cap > 0 && cap < 5) << cap;
        if (all_fit) {
            PairSumsMatrix matrix = all_columns(5);
            table.merge_into(matrix);
            expect_exact(matrix, rows, "cap " + std::to_string(cap));
        }
    }
}

TEST(PairTable, AHeaderTooWideForThePairsFailsAtOnceSayingWhatToDo) {
    try {
        PairTable table(100000);
        FAIL() << "100000 columns took their pairs";
    } catch (const PairMemoryError& e) {
        const std::string what = e.what();
        EXPECT_EQ(what.rfind("[ostra] Correlating every pair of up to 100000 numeric columns needs ", 0), 0u) << what;
        EXPECT_NE(what.find("(64 bytes for each of 4999950000 pairs"), std::string::npos) << what;
        EXPECT_NE(what.find("profile fewer columns, or turn the pairs off"), std::string::npos) << what;
    }
    // Turned off, the same width costs nothing.
    PairTable off(PairPass::create(100000, 100000, 0, 2));
    EXPECT_FALSE(off.pass()->computed());
}

// The kernels' screen of a tile of pairs, against the states merged one pair at a time and
// pearson: a pair is dropped only when it is in no state or its r is below the threshold.
// States hold random co-moments (some pairs in one state, some in none, some not finite
// or constant), and pairs whose r lies on the threshold or one step below it.
TEST(PairTable, ScreenDropsExactlyThePairsBelowTheThreshold) {
    const PairKernelSet& kernels = pair_kernels();
    const size_t slots = 3 * kernels.panel_width + 5;
    std::vector<std::unique_ptr<PairState>> states;
    for (int s = 0; s < 3; ++s) {
        states.push_back(std::make_unique<PairState>(slots, kernels.tile_width, kernels.panel_width));
        for (size_t p = 0; p * kernels.panel_width < slots; ++p) states.back()->ready_panel(p);
        states.back()->mark_ready(slots);
    }
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double on = CORRELATION_THRESHOLD, below = std::nextafter(CORRELATION_THRESHOLD, 0.0);
    size_t pair = 0;
    for (size_t b = 1; b < slots; ++b) {
        for (size_t a = 0; a < b; ++a, ++pair) {
            const size_t p = states[0]->index(a, b);
            const int kind = static_cast<int>(pair % 8);
            for (size_t s = 0; s < states.size(); ++s) {
                PairState& st = *states[s];
                const bool held = kind == 0 ? false : kind <= 2 ? s == 1 : unit(rng) < 0.8;
                if (!held) continue;
                st.n[p] = std::floor(1 + 50 * unit(rng));
                st.cx[p] = 10 * unit(rng) - 5;
                st.cy[p] = 1000 * unit(rng);
                st.ox[p] = unit(rng) - 0.5;
                st.oy[p] = 3 * unit(rng);
                st.cxx[p] = 1 + unit(rng);
                st.cyy[p] = 1 + 9 * unit(rng);
                st.cxy[p] = (2 * unit(rng) - 1) * std::sqrt(st.cxx[p] * st.cyy[p]);
                if (kind <= 2) {  // alone in its state: r is cxy exactly
                    st.cxx[p] = st.cyy[p] = 1.0;
                    st.cxy[p] = (kind == 1 ? on : below) * (pair % 16 < 8 ? 1.0 : -1.0);
                }
                if (kind == 3 && s == 2) st.cxy[p] = nan;
                if (kind == 4 && s == 0) st.cxx[p] = 0.0;
            }
        }
    }
    std::vector<const PairState*> list;
    for (const auto& s : states) list.push_back(s.get());
    size_t kept = 0, dropped = 0, on_threshold = 0;
    for (size_t b = 1; b < slots; ++b) {
        for (size_t a0 = 0; a0 < b; a0 += kernels.tile_width) {
            const unsigned bits =
                kernels.screen_tile(list.data(), list.size(), states[0]->index(a0, b), CORRELATION_THRESHOLD);
            for (size_t a = a0; a < b && a < a0 + kernels.tile_width; ++a) {
                const size_t p = states[0]->index(a, b);
                PairSums sums;
                for (const auto& s : states) {
                    if (s->n[p] == 0.0) continue;
                    sums.merge(PairSums{static_cast<int64_t>(s->n[p]), s->cx[p], s->cy[p], s->ox[p], s->oy[p],
                                        s->cxx[p], s->cyy[p], s->cxy[p]});
                }
                const double r = pearson(sums);
                const bool selected = !std::isnan(r) && std::fabs(r) >= CORRELATION_THRESHOLD;
                const bool screened_in = (bits >> (a - a0) & 1u) != 0;
                if (selected) {
                    EXPECT_TRUE(screened_in) << a << "," << b << " r " << r;
                }
                // Below two rows pearson gives NaN whatever the sums say; otherwise a pair
                // the screen keeps has r on or past the threshold, or a check of pearson's
                // to fail.
                if (screened_in && sums.count >= 2 && !selected) {
                    EXPECT_TRUE(std::isnan(r) || r == 0.0) << a << "," << b;
                }
                kept += selected;
                dropped += !screened_in;
                on_threshold += selected && std::fabs(r) == CORRELATION_THRESHOLD;
            }
        }
    }
    EXPECT_GT(kept, 20u);
    EXPECT_GT(dropped, 100u);
    EXPECT_GT(on_threshold, 5u);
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
