#pragma once
// Running statistics of one column: counts, moments up to the fourth (one-pass
// update, pairwise merge) and string lengths. Splitting the values between
// accumulators and merging them gives the one-pass result up to rounding.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

namespace ostra {

struct ColumnAccumulator {
    std::string name;
    uint32_t kind = 0;  // ValueKind; written by the feeder, by merge only while 0
    int64_t count = 0;
    int64_t null_count = 0;
    double mean = 0.0;
    double m2 = 0.0;
    double min_value = std::numeric_limits<double>::max();
    double max_value = -std::numeric_limits<double>::max();
    double m3 = 0.0;
    double m4 = 0.0;
    int64_t min_len = std::numeric_limits<int64_t>::max();
    int64_t max_len = 0;
    double mean_len = 0.0;
    // Published by finish().
    double final_mean = 0.0;
    double variance = 0.0;
    double stddev = 0.0;
    double skewness = 0.0;
    double kurtosis = 0.0;
    double null_pct = 0.0;

    /// Records one numeric value. Does not allocate.
    void add_number(double x) {
        ++count;
        if (x < min_value) min_value = x;
        if (x > max_value) max_value = x;
        const double n = static_cast<double>(count - null_count);
        const double d = x - mean;
        const double dn = d / n;
        mean += dn;
        const double t = (x - mean) * d;
        const double dn2 = dn * dn;
        m4 += t * dn2 * (n * n - 3.0 * n + 3.0) + 6.0 * dn2 * m2 - 4.0 * dn * m3;
        m3 += t * dn * (n - 2.0) - 3.0 * dn * m2;
        m2 += t;
    }

    /// Records `k` numeric values at once: their own mean and central sums (two passes over
    /// the block) merged in. Same statistics as k add_number calls up to rounding, with
    /// no division per value. Does not allocate.
    void add_numbers(const double* values, size_t k);

    /// Records one string value of `length` bytes. Does not allocate.
    void add_string_length(int64_t length) {
        ++count;
        if (length < min_len) min_len = length;
        if (length > max_len) max_len = length;
        mean_len += (static_cast<double>(length) - mean_len) / static_cast<double>(count - null_count);
    }

    /// Records `k` string values whose lengths sum to `total` and lie in [shortest, longest].
    /// Same result as k add_string_length calls up to rounding of mean_len.
    void add_string_lengths(int64_t k, int64_t total, int64_t shortest, int64_t longest);

    /// Records a null cell, or one the feeder could not use for the column's kind.
    void add_null() {
        ++count;
        ++null_count;
    }

    int64_t non_null() const { return count - null_count; }

    /// Folds `other` (same column, another part of the data) into this one.
    void merge(const ColumnAccumulator& other);

    /// Recomputes every published field from the counts and sums; idempotent.
    void finish();
};

}  // namespace ostra
