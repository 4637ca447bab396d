/*
 * Checks that profiles built from slices of one table merge into the profile of the whole table.
 * value_of feeds a range of sample_rows into a PortableProfile, merge_portable joins such parts,
 * and expect_same_statistics holds the result against value_of over all the rows. Counts, extremes
 * and sketches have to agree exactly, while moments and correlations get a relative tolerance
 * because the order of merging changes their rounding. Tests of refused merges save
 * profile_to_bytes beforehand and compare it afterwards, so a half-done merge shows up as a byte
 * difference.
 */
#include "stats/portable_profile.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "stats/distinct_sketch.hpp"
#include "stats/pair_sums.hpp"
#include "stats/profile_bytes.hpp"

namespace {

using namespace ostra;

// One row of a table of three columns: x (float), y (int), s (str); nullopt is a null.
struct Row {
    std::optional<double> x, y;
    std::optional<std::string> s;
};

// The value of rows [begin, end), fed one value at a time as a producer feeds a partial.
PortableProfile value_of(const std::vector<Row>& rows, size_t begin, size_t end) {
    PortableProfile v;
    v.has_table = true;
    v.names = {"x", "y", "s"};
    v.columns.assign(3, ColumnAccumulator{});
    v.columns[0].kind = ValueKind::FLOAT;
    v.columns[1].kind = ValueKind::INT;
    v.columns[2].kind = ValueKind::STR;
    // All registers lie in one flat buffer, column c starting at c * SKETCH_REGISTERS.
    // DistinctSketch below writes through a pointer into it, so the buffer must have its full size
    // before the first row.
    v.sketches.assign(3 * SKETCH_REGISTERS, 0);
    v.evidence.assign(3, 0);
    PairSums xy;
    // Marks the number columns that had at least one value; the string column stays false and so
    // never enters the pair matrix.
    std::vector<bool> take(3, false);
    for (size_t i = begin; i < end; ++i) {
        const Row& r = rows[i];
        for (size_t c = 0; c < 2; ++c) {
            const std::optional<double>& value = c == 0 ? r.x : r.y;
            if (!value) {
                v.columns[c].add_null();
                continue;
            }
            v.columns[c].add_number(*value);
            DistinctSketch{v.sketches.data() + c * SKETCH_REGISTERS}.add_number(*value);
            take[c] = true;
        }
        if (r.s) {
            v.columns[2].add_string_length(static_cast<int64_t>(r.s->size()));
            DistinctSketch{v.sketches.data() + 2 * SKETCH_REGISTERS}.add_bytes(r.s->data(), r.s->size());
        } else {
            v.columns[2].add_null();
        }
        if (r.x && r.y) xy.add_pair(*r.x, *r.y);
    }
    v.pairs = PairSumsMatrix::over(take, 3);
    // The matrix has a place for (0, 1) only when both columns were taken. If they had values but
    // never in the same row, the entry stored is an empty PairSums.
    if (take[0] && take[1]) v.pairs.at(0, 1) = xy;
    v.rows = static_cast<int64_t>(end - begin);
    return v;
}

// Sixty rows with nulls here and there, a mean far from zero and y following x loosely.
std::vector<Row> sample_rows() {
    std::vector<Row> rows;
    for (int i = 0; i < 60; ++i) {
        Row r;
        // Over 60 rows the conditions leave x null 9 times (rows 3, 10, up to 59), y 12 times and
        // s 15 times. Row 31 is the one that lacks both x and y.
        if (i % 7 != 3) r.x = 1000.0 + std::sin(i * 0.7) * 5.0 + i * 0.01;
        // With x present the floor term is 99 or 100, which ties y to x; with x null it is 0, and
        // such a row never reaches the pair sums.
        if (i % 5 != 1) r.y = static_cast<double>((i * 37) % 23) + std::floor((r.x ? *r.x : 0.0) * 0.1);
        if (i % 4 != 2) r.s = std::string(static_cast<size_t>(i % 9), 'a' + static_cast<char>(i % 3));
        rows.push_back(r);
    }
    return rows;
}

PortableProfile merged_in_order(const std::vector<Row>& rows, const std::vector<size_t>& cuts) {
    // Starts from a profile without a table, so the first merge takes over the first part. Two
    // equal neighbouring cuts make a part of no rows.
    PortableProfile all;
    for (size_t k = 0; k + 1 < cuts.size(); ++k) merge_portable(all, value_of(rows, cuts[k], cuts[k + 1]));
    return all;
}

void expect_close(double a, double b, double rel, const std::string& what) {
    // The bound scales with the larger magnitude: at rel 1e-13, two means near 1000 may differ by
    // about 1e-10. A NaN on either side fails, since the comparison is then false.
    EXPECT_LE(std::fabs(a - b), rel * std::max(std::fabs(a), std::fabs(b)) + 1e-300) << what << ": " << a << " vs " << b;
}

// Counts, extremes, lengths and sketches exactly; moments and pairs up to rounding.
void expect_same_statistics(const PortableProfile& a, const PortableProfile& b, double rel) {
    // The loops below index b by a's sizes, so a mismatch has to stop here. ASSERT_EQ returns only
    // from this helper; the calling test goes on.
    ASSERT_EQ(a.column_count(), b.column_count());
    EXPECT_EQ(a.rows, b.rows);
    EXPECT_EQ(a.names, b.names);
    for (size_t c = 0; c < a.column_count(); ++c) {
        const ColumnAccumulator &x = a.columns[c], &y = b.columns[c];
        const std::string column = "column " + std::to_string(c);
        EXPECT_EQ(x.kind, y.kind) << column;
        EXPECT_EQ(x.count, y.count) << column;
        EXPECT_EQ(x.null_count, y.null_count) << column;
        EXPECT_EQ(x.min_value, y.min_value) << column;
        EXPECT_EQ(x.max_value, y.max_value) << column;
        EXPECT_EQ(x.min_len, y.min_len) << column;
        EXPECT_EQ(x.max_len, y.max_len) << column;
        // The mean is kept as two numbers, and how it is shared between them may depend on the
        // merge order, so their sums are compared.
        expect_close(x.mean + x.mean_low, y.mean + y.mean_low, rel, column + " mean");
        expect_close(x.m2, y.m2, rel, column + " m2");
        expect_close(x.mean_len, y.mean_len, rel, column + " mean_len");
        EXPECT_EQ(0, std::memcmp(a.registers(c), b.registers(c), SKETCH_REGISTERS)) << column;
    }
    ASSERT_EQ(a.pairs.columns, b.pairs.columns);
    for (size_t p = 0; p < a.pairs.sums.size(); ++p) {
        EXPECT_EQ(a.pairs.sums[p].count, b.pairs.sums[p].count);
        expect_close(pearson(a.pairs.sums[p]), pearson(b.pairs.sums[p]), rel, "r");
    }
}

TEST(PortableProfile, PartsMergeIntoTheWholeWhateverTheCutsAndOrder) {
    const std::vector<Row> rows = sample_rows();
    const PortableProfile whole = value_of(rows, 0, rows.size());
    // One part; three; seventeen with empty parts among them (repeated cuts).
    const std::vector<std::vector<size_t>> splits = {
        {0, 60},
        {0, 11, 40, 60},
        {0, 0, 1, 5, 5, 9, 14, 20, 21, 22, 30, 31, 33, 41, 47, 52, 60, 60},
    };
    for (const std::vector<size_t>& cuts : splits) {
        SCOPED_TRACE(cuts.size() - 1);
        expect_same_statistics(merged_in_order(rows, cuts), whole, 1e-13);
        // Backwards, and as a tree: the merge is commutative and associative up to rounding.
        PortableProfile backwards;
        // k stops at 1, so the unsigned index never wraps. For cuts {0, 11, 40, 60} the parts come
        // as 40-60, 11-40, 0-11.
        for (size_t k = cuts.size() - 1; k > 0; --k) merge_portable(backwards, value_of(rows, cuts[k - 1], cuts[k]));
        expect_same_statistics(backwards, whole, 1e-13);
        std::vector<PortableProfile> level;
        for (size_t k = 0; k + 1 < cuts.size(); ++k) level.push_back(value_of(rows, cuts[k], cuts[k + 1]));
        while (level.size() > 1) {
            std::vector<PortableProfile> next;
            for (size_t i = 0; i < level.size(); i += 2) {
                // Neighbours merge into the left one and an odd last part moves up unmerged, so 17
                // parts become 9, 5, 3, 2 and then 1.
                if (i + 1 < level.size()) merge_portable(level[i], level[i + 1]);
                next.push_back(std::move(level[i]));
            }
            level = std::move(next);
        }
        expect_same_statistics(level.front(), whole, 1e-13);
    }
}

TEST(PortableProfile, MergedMomentsAndPairMatchTwoPassSums) {
    const std::vector<Row> rows = sample_rows();
    const PortableProfile merged = merged_in_order(rows, {0, 3, 3, 29, 58, 60});
    long double sum = 0, n = 0;
    for (const Row& r : rows) {
        if (r.x) sum += *r.x, n += 1;
    }
    const long double mean = sum / n;
    long double m2 = 0;
    for (const Row& r : rows) {
        if (r.x) m2 += (*r.x - mean) * (*r.x - mean);
    }
    const ColumnAccumulator& x = merged.columns[0];
    // A relative 1e-15 leaves about 1e-12 at a mean near 1000, which is under ten units in the
    // last place of a double.
    expect_close(x.mean + x.mean_low, static_cast<double>(mean), 1e-15, "mean");
    expect_close(x.m2, static_cast<double>(m2), 1e-12, "m2");
    // r over the shared rows, two-pass.
    long double sx = 0, sy = 0, k = 0;
    for (const Row& r : rows) {
        if (r.x && r.y) sx += *r.x, sy += *r.y, k += 1;
    }
    long double cxx = 0, cyy = 0, cxy = 0;
    for (const Row& r : rows) {
        if (!r.x || !r.y) continue;
        // The means here cover the shared rows alone and so can differ from the column means. 60
        // rows less 9 without x and 12 without y, with row 31 in both groups, leave k = 40.
        const long double dx = *r.x - sx / k, dy = *r.y - sy / k;
        cxx += dx * dx, cyy += dy * dy, cxy += dx * dy;
    }
    EXPECT_EQ(merged.pairs.at(0, 1).count, static_cast<int64_t>(k));
    expect_close(pearson(merged.pairs.at(0, 1)), static_cast<double>(cxy / std::sqrt(cxx * cyy)), 1e-12, "r");
}

TEST(PortableProfile, NoTableLeavesTheOtherSideAsItIs) {
    const std::vector<Row> rows = sample_rows();
    const PortableProfile part = value_of(rows, 5, 25);
    const std::vector<uint8_t> bytes = profile_to_bytes(part);
    PortableProfile into_nothing;
    merge_portable(into_nothing, part);
    EXPECT_EQ(profile_to_bytes(into_nothing), bytes);
    PortableProfile nothing_into = part;
    merge_portable(nothing_into, PortableProfile{});
    EXPECT_EQ(profile_to_bytes(nothing_into), bytes);
    // A table of no rows is a table: its columns must agree.
    PortableProfile no_rows = value_of(rows, 0, 0);
    merge_portable(no_rows, part);
    // With rel 0.0 the moments may differ by no more than 1e-300: merging into zero rows must not
    // add rounding.
    expect_same_statistics(no_rows, part, 0.0);
}

TEST(PortableProfile, AValueMergedWithItselfCountsItsRowsTwice) {
    const std::vector<Row> rows = sample_rows();
    std::vector<Row> doubled(rows.begin(), rows.begin() + 30);
    doubled.insert(doubled.end(), rows.begin(), rows.begin() + 30);
    PortableProfile value = value_of(rows, 0, 30);
    // Source and target are one object, so the merge must not read a field of the source after it
    // has updated it in the target.
    merge_portable(value, value);
    expect_same_statistics(value, value_of(doubled, 0, 60), 1e-13);
}

TEST(PortableProfile, ProfilesOfOtherColumnsAreRefusedAndLeftWhole) {
    const std::vector<Row> rows = sample_rows();
    struct Case {
        const char* name;
        std::function<void(PortableProfile&)> change;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"a column more", [](PortableProfile& v) { v.names.push_back("t"); v.columns.emplace_back(); v.evidence.push_back(0);
                                                   // Every per-column array grows together, so the
                                                   // value stays well formed and is refused for its
                                                   // column count alone; -1 in member_of marks a column
                                                   // outside the pair matrix.
                                                   v.sketches.resize(4 * SKETCH_REGISTERS); v.pairs.member_of.push_back(-1); },
         "one has 3 columns and the other 4"},
        {"a column renamed", [](PortableProfile& v) { v.names[1] = "why"; }, "column 1 is named 'y' in one and 'why' in the other"},
        {"int as float", [](PortableProfile& v) { v.columns[1].kind = ValueKind::FLOAT; }, "column 1 ('y') is int in one and float in the other"},
        {"str as datetime", [](PortableProfile& v) { v.columns[2].kind = ValueKind::DATETIME; }, "column 2 ('s') is str in one and datetime"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PortableProfile into = value_of(rows, 0, 30);
        const std::vector<uint8_t> before = profile_to_bytes(into);
        PortableProfile other = value_of(rows, 30, 60);
        c.change(other);
        try {
            merge_portable(into, other);
            ADD_FAILURE() << "merged";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find("Cannot merge profiles of different columns"), std::string::npos);
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        EXPECT_EQ(profile_to_bytes(into), before);
        EXPECT_FALSE(column_mismatch(other, into).empty());
    }
}

TEST(PortableProfile, AColumnWithoutKindTakesTheOtherSidesKind) {
    // Part a had only nulls in x and read it as no kind (Arrow's null type); part b has values.
    std::vector<Row> rows = sample_rows();
    for (size_t i = 0; i < 20; ++i) rows[i].x.reset();
    PortableProfile a = value_of(rows, 0, 20);
    // value_of sets FLOAT regardless of the rows, so the missing kind is put in by hand. The
    // merged kind must then be the whole's FLOAT, in both merge orders.
    a.columns[0].kind = ValueKind::UNSET;
    const PortableProfile b = value_of(rows, 20, 60);
    const PortableProfile whole = value_of(rows, 0, 60);
    PortableProfile ab = a, ba = b;
    merge_portable(ab, b);
    merge_portable(ba, a);
    expect_same_statistics(ab, whole, 1e-13);
    expect_same_statistics(ba, whole, 1e-13);
}

TEST(PortableProfile, APairOnlyOneSideHasIsThatSidesPair) {
    // In part a, y has no value: a has no pairs at all, and the merge's pair is b's, bit for bit.
    std::vector<Row> rows = sample_rows();
    for (size_t i = 0; i < 25; ++i) rows[i].y.reset();
    const PortableProfile a = value_of(rows, 0, 25), b = value_of(rows, 25, 60);
    ASSERT_EQ(a.pairs.size(), 1u);
    for (bool a_first : {true, false}) {
        PortableProfile merged = a_first ? a : b;
        merge_portable(merged, a_first ? b : a);
        ASSERT_EQ(merged.pairs.size(), 2u);
        const PairSums& got = merged.pairs.at(0, 1);
        const PairSums& want = b.pairs.at(0, 1);
        EXPECT_EQ(0, std::memcmp(&got, &want, sizeof got));
    }
}

TEST(PortableProfile, PairsNotComputedOnOneSideAreNotComputed) {
    const std::vector<Row> rows = sample_rows();
    PortableProfile off = value_of(rows, 0, 30);
    off.pairs_computed = false;
    off.pairs = PairSumsMatrix::over(std::vector<bool>(3, false), 3);
    for (bool off_first : {true, false}) {
        PortableProfile merged = off_first ? off : value_of(rows, 30, 60);
        merge_portable(merged, off_first ? value_of(rows, 30, 60) : off);
        EXPECT_FALSE(merged.pairs_computed);
        EXPECT_EQ(merged.pairs.size(), 0u);
        // The flag has to reach the finished records, because an empty correlation list alone
        // would not tell "not computed" from "none found".
        const DatasetProfile records = finish_portable(merged, ProfileOrigin{});
        EXPECT_FALSE(records.pairs_computed);
        EXPECT_TRUE(records.correlations.empty());
    }
}

TEST(PortableProfile, RowsPastTheCountAreRefused) {
    const std::vector<Row> rows = sample_rows();
    PortableProfile into = value_of(rows, 0, 10);
    // Room for five more rows is left and the next part brings ten, so the sum would pass
    // INT64_MAX. The refusal must come before any field is changed.
    into.rows = INT64_MAX - 5;
    const std::vector<uint8_t> before = profile_to_bytes(into);
    EXPECT_THROW(merge_portable(into, value_of(rows, 10, 20)), std::invalid_argument);
    EXPECT_EQ(profile_to_bytes(into), before);
}

}  // namespace
