#include "stats/pair_sums.hpp"

#include <cmath>
#include <initializer_list>
#include <limits>

namespace ostra {

void PairSums::add_pair(double x, double y) { merge(PairSums{1, x, y, 0.0, 0.0, 0.0, 0.0, 0.0}); }

void PairSums::merge(const PairSums& other) {
    if (other.count == 0) return;
    if (count == 0) {
        *this = other;
        return;
    }
    // Both centres lie within the range of the pair's values, so their difference is
    // no larger than the spread the co-moments hold.
    double n = static_cast<double>(count);
    merge_comoments(n, offset_x, offset_y, c_xx, c_yy, c_xy, static_cast<double>(other.count),
                    (other.centre_x - centre_x) + other.offset_x, (other.centre_y - centre_y) + other.offset_y,
                    other.c_xx, other.c_yy, other.c_xy);
    count += other.count;
}

namespace {

// Whether a column is constant over the shared rows, given its co-moment c about
// its mean over n rows. Of a constant column the values, centres and block means
// differ from the constant by a few ulps at most, and those differences are exact,
// so c stays near 0: each merge of nb rows adds at most nb * (2 ulp)^2, in all
// c <= 4 n (eps * mean)^2, or sqrt(c) <= 2 eps |mean| sqrt(n); a real spread s gives
// sqrt(c) = s sqrt(n). The bound below has a margin of four, so only a spread of a
// few ulps of the mean (s/|mean| under 2e-15) reads as constant; s/|mean| = 1e-7 is
// eight orders above it. Compared as square roots, so neither side overflows or
// underflows where the co-moments do not. Rounding may leave a constant column a
// tiny negative c.
bool constant_over_rows(double c, double mean, double n) {
    constexpr double eps = std::numeric_limits<double>::epsilon();
    return !(c > 0.0) || std::sqrt(c) <= 8.0 * eps * std::fabs(mean) * std::sqrt(n);
}

}  // namespace

double pearson(const PairSums& s) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (s.count < 2) return nan;
    for (double v : {s.centre_x, s.centre_y, s.offset_x, s.offset_y, s.c_xx, s.c_yy, s.c_xy}) {
        if (!std::isfinite(v)) return nan;
    }
    const double n = static_cast<double>(s.count);
    if (constant_over_rows(s.c_xx, s.mean_x(), n) || constant_over_rows(s.c_yy, s.mean_y(), n)) return 0.0;
    const double r = s.c_xy / (std::sqrt(s.c_xx) * std::sqrt(s.c_yy));
    if (r > 1.0) return 1.0;
    if (r < -1.0) return -1.0;
    return r;
}

const char* direction_label(double r) { return r > 0.0 ? "positive" : "negative"; }

const char* strength_label(double r) {
    const double a = std::fabs(r);
    if (a >= VERY_STRONG_FROM) return "very_strong";
    if (a >= CORRELATION_THRESHOLD) return "strong";
    if (a >= MODERATE_FROM) return "moderate";
    return "weak";
}

}  // namespace ostra
