#pragma once
// Running sums of one pair of numeric columns for the Pearson coefficient.
// The sums are taken about a reference point per column (the column's first
// value), so n*Sxx - Sx^2 does not cancel when a column's mean is large
// against its spread; partials taken about other points are re-centred on merge.

#include <cstdint>

namespace ostra {

inline constexpr double CORRELATION_THRESHOLD = 0.7;

struct PairSums {
    int64_t count = 0;
    double sum_x = 0.0;  // sum of (x - shift_x)
    double sum_y = 0.0;
    double sum_xy = 0.0;
    double sum_xx = 0.0;
    double sum_yy = 0.0;
    double shift_x = 0.0;
    double shift_y = 0.0;

    /// Records one row in which both columns had a value; the first row fixes the shifts.
    void add_pair(double x, double y);

    /// Records one row whose values the caller has already shifted by shift_x and shift_y.
    void add_shifted(double u, double v) {
        ++count;
        sum_x += u;
        sum_y += v;
        sum_xy += u * v;
        sum_xx += u * u;
        sum_yy += v * v;
    }

    /// Adds `other` (same pair, any shifts) into this record.
    void merge(const PairSums& other);

    /// The same sums seen with x and y exchanged.
    PairSums swapped() const { return {count, sum_y, sum_x, sum_xy, sum_yy, sum_xx, shift_y, shift_x}; }
};

/// A reference point for a column: its first value when finite, else 0.
inline double shift_for(double first_value) {
    return (first_value - first_value == 0.0) ? first_value : 0.0;
}

/// Pearson r in [-1, 1]; NaN below two rows or when the sums are not finite;
/// 0.0 when either column is constant over the common rows.
double pearson(const PairSums& sums);

/// "positive" when r > 0, else "negative" (NaN included).
const char* direction_label(double r);

/// "very_strong" (|r| >= 0.9), "strong" (>= 0.7), "moderate" (>= 0.5), else "weak".
const char* strength_label(double r);

}  // namespace ostra
