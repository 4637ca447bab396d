#pragma once
// Co-moments of one pair of numeric columns for the Pearson coefficient.
//
// A pair keeps the count, means and centred sums of products of the rows it
// shares, about the pair's own means. Raw sums about a fixed point cancel in
// n*Sxx - Sx^2 when that point lies far from the shared values (a column's value
// on a row its partner lacks can be anywhere); centred sums do not. Each mean is
// held as a centre, fixed by the pair's first rows within the range of its values,
// plus the offset of the mean from it: a mean rounded to a double would lose the
// digits of a spread far below it at every merge. Parts over disjoint rows combine with
// the parallel formulas of Chan, Golub and LeVeque, so any split of the rows gives
// the same r up to rounding.

#include <cstdint>

namespace ostra {

/// Pairs with |r| at least this are reported; it is also where "strong" begins.
inline constexpr double CORRELATION_THRESHOLD = 0.7;
/// |r| from which a pair is "very_strong", and from which it is "moderate".
inline constexpr double VERY_STRONG_FROM = 0.9;
inline constexpr double MODERATE_FROM = 0.5;

struct PairSums {
    int64_t count = 0;
    double centre_x = 0.0;  // a value near the shared x, fixed by the first rows
    double centre_y = 0.0;
    double offset_x = 0.0;  // mean of the shared x minus centre_x
    double offset_y = 0.0;
    double c_xx = 0.0;      // sum of (x - mean_x)^2 over the shared rows
    double c_yy = 0.0;
    double c_xy = 0.0;      // sum of (x - mean_x) * (y - mean_y)

    /// Records one row in which both columns had a value.
    void add_pair(double x, double y);

    /// Adds `other`, the same pair over other rows, into this record.
    void merge(const PairSums& other);

    double mean_x() const { return centre_x + offset_x; }
    double mean_y() const { return centre_y + offset_y; }

    /// The same record seen with x and y exchanged.
    PairSums swapped() const { return {count, centre_y, centre_x, offset_y, offset_x, c_yy, c_xx, c_xy}; }
};

/// Folds a part of `nb` rows into a state of `n` rows (nb > 0). Both sides' means
/// are given as offsets from the state's centre: the state's ox, oy, the part's px,
/// py; bxx, byy, bxy are the part's co-moments about its own means. Written once
/// for every caller, so the scalar and the vector paths round alike.
inline void merge_comoments(double& n, double& ox, double& oy, double& cxx, double& cyy, double& cxy, double nb,
                            double px, double py, double bxx, double byy, double bxy) {
    const double total = n + nb;
    const double dx = px - ox;
    const double dy = py - oy;
    const double w = nb / total;  // 1 for an empty state, so its offsets become the part's exactly
    const double f = n * w;       // n * nb / total
    ox = ox + dx * w;
    oy = oy + dy * w;
    cxx = cxx + (bxx + dx * dx * f);
    cyy = cyy + (byy + dy * dy * f);
    cxy = cxy + (bxy + dx * dy * f);
    n = total;
}

/// Pearson r in [-1, 1]; NaN below two rows or when the state is not finite (a
/// shared value was NaN or infinite); 0.0 when either column is constant over
/// the shared rows.
double pearson(const PairSums& sums);

/// "positive" when r > 0, else "negative" (NaN included).
const char* direction_label(double r);

/// "very_strong" (|r| >= 0.9), "strong" (>= 0.7), "moderate" (>= 0.5), else "weak".
const char* strength_label(double r);

}  // namespace ostra
