#pragma once
// Running statistics of one column: counts, moments up to the fourth (one-pass
// update, pairwise merge) and string lengths. Splitting the values between
// accumulators and merging them gives the one-pass result up to rounding.
// The moments cover the finite values only; NaN and the infinities are counted
// beside them, so where the data are cut cannot change what they do to the result.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "stats/value_kind.hpp"

namespace ostra {

/// Adds `step` to the number held as high + low (low below an ulp of high); high stays
/// that sum rounded to a double.
inline void add_to_pair(double& high, double& low, double step) {
    // Two-sum: s + e is high + step exactly.
    const double s = high + step;
    const double b = s - high;
    const double e = (high - (s - b)) + (step - b);
    const double l = low + e;
    high = s + l;
    low = l - (high - s);
}

struct ColumnAccumulator {
    ValueKind kind = ValueKind::UNSET;  // written by the feeder, by merge only while unset
    int64_t count = 0;
    int64_t null_count = 0;
    // Non-null values left out of the moments; min and max still see the infinities.
    int64_t nan_count = 0;
    int64_t pos_inf_count = 0;
    int64_t neg_inf_count = 0;
    double mean = 0.0;  // of the finite values, as are m2, m3 and m4
    // What rounding left out of mean: mean + mean_low is the mean to about twice the
    // precision. On a mean far larger than the spread, the difference of two rounded
    // means would be off by a real part of the spread and bias the merged moments.
    double mean_low = 0.0;
    double m2 = 0.0;
    // Infinite until a value comes, so that a column of infinities has them as extremes.
    double min_value = std::numeric_limits<double>::infinity();
    double max_value = -std::numeric_limits<double>::infinity();
    double m3 = 0.0;
    double m4 = 0.0;
    int64_t min_len = std::numeric_limits<int64_t>::max();
    int64_t max_len = 0;
    double mean_len = 0.0;
    // Published by finish(); reported_mean is NaN or an infinity when the values hold them.
    double reported_mean = 0.0;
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
        if (!std::isfinite(x)) {
            count_non_finite(x);
            return;
        }
        const int64_t n_int = finite_count();
        if (n_int == 1) {
            // The general step would square x, which for |x| past 1e154 overflows and
            // leaves NaN moments behind a single value.
            mean = x;
            return;
        }
        const double n = static_cast<double>(n_int);
        const double d = (x - mean) - mean_low;
        const double dn = d / n;
        add_to_pair(mean, mean_low, dn);
        const double t = ((x - mean) - mean_low) * d;
        const double dn2 = dn * dn;
        m4 += t * dn2 * (n * n - 3.0 * n + 3.0) + 6.0 * dn2 * m2 - 4.0 * dn * m3;
        m3 += t * dn * (n - 2.0) - 3.0 * dn * m2;
        m2 += t;
    }

    /// Records `k` numeric values at once: their own mean and central sums (two passes over
    /// the block) merged in. Same statistics as k add_number calls up to rounding, with
    /// no division per value; a block with a value that is not finite, or whose sum
    /// overflows, goes through add_number. Does not allocate.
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

    /// Records `n` null cells.
    void add_nulls(int64_t n) {
        count += n;
        null_count += n;
    }

    int64_t non_null() const { return count - null_count; }

    /// Values the moments are taken over: the non-null ones less NaN and the infinities.
    int64_t finite_count() const { return non_null() - nan_count - pos_inf_count - neg_inf_count; }

    /// Counts a NaN or an infinity in its own counter; `x` must not be finite.
    void count_non_finite(double x) {
        if (x != x)
            ++nan_count;
        else if (x > 0.0)
            ++pos_inf_count;
        else
            ++neg_inf_count;
    }

    /// Folds `other` (same column, another part of the data) into this one.
    void merge(const ColumnAccumulator& other);

    /// Recomputes every published field from the counts and sums; idempotent. A NaN, or
    /// both infinities, make the mean NaN; one kind of infinity makes it that infinity.
    /// Any value that is not finite makes the variance and stddev NaN (when there are two
    /// values or more) and leaves skewness and kurtosis at 0.
    void finish();
};

/// The lengths of a run of string values, summed as they come and handed to an
/// accumulator once (see add_string_lengths), so no value costs a division.
struct StringLengthTally {
    int64_t count = 0;
    int64_t total = 0;
    int64_t shortest = std::numeric_limits<int64_t>::max();
    int64_t longest = std::numeric_limits<int64_t>::min();

    void add(int64_t length) {
        ++count;
        total += length;
        if (length < shortest) shortest = length;
        if (length > longest) longest = length;
    }
    void hand_to(ColumnAccumulator& accumulator) const {
        accumulator.add_string_lengths(count, total, shortest, longest);
    }
};

}  // namespace ostra
