#include "stats/pair_sums.hpp"

#include <cmath>
#include <limits>

namespace ostra {

void PairSums::add_pair(double x, double y) {
    if (count == 0) {
        shift_x = shift_for(x);
        shift_y = shift_for(y);
    }
    add_shifted(x - shift_x, y - shift_y);
}

void PairSums::merge(const PairSums& other) {
    if (other.count == 0) return;
    if (count == 0) {
        *this = other;
        return;
    }
    // Move the other side's sums to this record's reference points.
    const double n = static_cast<double>(other.count);
    const double dx = other.shift_x - shift_x;
    const double dy = other.shift_y - shift_y;
    count += other.count;
    sum_xy += other.sum_xy + dx * other.sum_y + dy * other.sum_x + n * dx * dy;
    sum_xx += other.sum_xx + 2.0 * dx * other.sum_x + n * dx * dx;
    sum_yy += other.sum_yy + 2.0 * dy * other.sum_y + n * dy * dy;
    sum_x += other.sum_x + n * dx;
    sum_y += other.sum_y + n * dy;
}

double pearson(const PairSums& s) {
    if (s.count < 2) return std::numeric_limits<double>::quiet_NaN();
    const double n = static_cast<double>(s.count);
    const double cxx = n * s.sum_xx - s.sum_x * s.sum_x;
    const double cyy = n * s.sum_yy - s.sum_y * s.sum_y;
    const double cxy = n * s.sum_xy - s.sum_x * s.sum_y;
    // What is left of n*Sxx - Sx^2 for a constant column is summation error,
    // bounded by a few n*eps relative to n*Sxx; anything at or below that
    // bound is no variation at all.
    const double noise = 8.0 * n * std::numeric_limits<double>::epsilon();
    if (cxx <= noise * n * s.sum_xx || cyy <= noise * n * s.sum_yy) return 0.0;
    const double r = cxy / (std::sqrt(cxx) * std::sqrt(cyy));
    if (r > 1.0) return 1.0;
    if (r < -1.0) return -1.0;
    return r;
}

const char* direction_label(double r) { return r > 0.0 ? "positive" : "negative"; }

const char* strength_label(double r) {
    const double a = std::fabs(r);
    if (a >= 0.9) return "very_strong";
    if (a >= 0.7) return "strong";
    if (a >= 0.5) return "moderate";
    return "weak";
}

}  // namespace ostra
