#pragma once
// What a profile learns of a column beyond its moments and distinct estimate, when asked
// for: zeros and negatives, a quantile sketch of its finite numbers, its most frequent
// values, and whether its text is all ISO-8601 dates (with a sketch of their instants).
// Every part merges, so a column's extras over ranges, batches or machines are those of
// its rows taken together (exactly for the counts, the extremes and the frequent values
// while their sketch never overflowed).

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "stats/column_accumulator.hpp"
#include "stats/frequent_values.hpp"
#include "stats/iso_instant.hpp"
#include "stats/quantile_sketch.hpp"
#include "stats/value_kind.hpp"

namespace ostra {

struct ColumnExtras {
    int64_t zeros = 0;      // values equal to 0 (-0.0 too)
    int64_t negatives = 0;  // values below 0, -inf included
    QuantileSketch numbers;  // the finite numbers
    FrequentValues frequent;
    // Text values read as instants while every one of them was a date or timestamp.
    bool all_dates = true;
    bool dates_have_time = false;
    int64_t date_count = 0;
    int64_t date_min = std::numeric_limits<int64_t>::max();  // microseconds since the epoch, UTC
    int64_t date_max = std::numeric_limits<int64_t>::min();
    QuantileSketch dates;

    /// Records a number and its distinct-sketch hash.
    void add_number(double x, uint64_t hash) { add_numbers(&x, &hash, 1); }

    /// add_number(x[i], hashes[i]) for i in [0, n), in that order: the zeros, the negatives,
    /// the finite ones into the quantile sketch and every one into the frequent values.
    void add_numbers(const double* x, const uint64_t* hashes, size_t n) {
        add_counted_numbers(x, n);
        frequent.add_numbers(hashes, x, n);
    }

    /// Records a text value and its distinct-sketch hash.
    void add_text(const char* data, size_t length, uint64_t hash) {
        frequent.add_text(hash, data, length);
        if (all_dates) add_date_text(data, length);
    }

    /// Folds the extras of other rows of the same column into these.
    void merge(const ColumnExtras& other);

private:
    void add_counted_numbers(const double* x, size_t n);
    void add_date_text(const char* data, size_t length);
};

/// A column's extras as a profile reports them; numbers apply to int and float columns,
/// dates to str columns whose every value is one.
struct ColumnExtrasReport {
    int64_t zeros = 0;
    int64_t negatives = 0;
    int64_t nan_count = 0;  // from the column's accumulator
    int64_t infinite_count = 0;
    // At QUANTILE_SHARES, of the finite values; empty when there are none or the column is
    // not int or float.
    std::vector<double> quantiles;
    bool quantiles_exact = true;
    // 20 bins of equal width between the smallest and largest finite value (edges has one
    // more); empty when the column is constant, has no finite value, or is not numeric.
    std::vector<double> histogram_edges;
    std::vector<int64_t> histogram_counts;
    // Most frequent first, at most TOP_VALUES; past the sketch only those counted more often
    // than the error bound.
    std::vector<FrequentValues::Entry> top_values;
    int64_t top_values_max_error = 0;  // 0: the counts are exact
    int64_t exact_distinct = -1;                     // the distinct values, -1 when not known exactly
    bool is_dates = false;
    bool dates_have_time = false;
    int64_t date_min = 0;
    int64_t date_max = 0;
    std::vector<double> date_histogram_edges;  // microseconds since the epoch, 20 bins as above
    std::vector<int64_t> date_histogram_counts;
};

inline constexpr double QUANTILE_SHARES[] = {0.0, 0.01, 0.05, 0.25, 0.5, 0.75, 0.95, 0.99, 1.0};
inline constexpr size_t HISTOGRAM_BINS = 20;
inline constexpr size_t TOP_VALUES = 10;

/// The report of `extras` for a column of `kind`.
ColumnExtrasReport report_extras(const ColumnExtras& extras, ValueKind kind);

/// The reports of columns' `extras` beside their accumulators (kinds set, and the counts of
/// NaN and infinite values taken from them); empty when `extras` is not one per column.
std::vector<ColumnExtrasReport> report_columns_extras(const std::vector<ColumnAccumulator>& columns,
                                                      const std::vector<ColumnExtras>& extras);

/// Counts of `sketch`'s values in HISTOGRAM_BINS bins of equal width between its smallest
/// and largest value; a value is in bin i when edges[i] <= x < edges[i + 1], the largest
/// in the last bin. Nothing when the sketch is empty or its values are all equal.
void histogram_of(const QuantileSketch& sketch, std::vector<double>& edges, std::vector<int64_t>& counts);

}  // namespace ostra
