#include "stats/column_accumulator.hpp"

#include <cmath>
#include <limits>

#include "stats/value_kind.hpp"

namespace ostra {

namespace {

// Mean (held as mean + mean_low) and central sums of some finite values.
struct Moments {
    double mean, mean_low, m2, m3, m4;
};

// Folds the moments of f_b more finite values into `a`, which holds those of f_a.
void fold_moments(ColumnAccumulator& a, int64_t f_a, int64_t f_b, const Moments& b) {
    if (f_b == 0) return;
    if (f_a == 0) {
        a.mean = b.mean;
        a.mean_low = b.mean_low;
        a.m2 = b.m2;
        a.m3 = b.m3;
        a.m4 = b.m4;
        return;
    }
    const double na = static_cast<double>(f_a);
    const double nb = static_cast<double>(f_b);
    const double n = na + nb;
    const double delta = (b.mean - a.mean) + (b.mean_low - a.mean_low);
    const double delta2 = delta * delta;
    const double a_m2 = a.m2, a_m3 = a.m3, a_m4 = a.m4;
    // nb / n first: delta * nb can overflow where the step itself cannot.
    add_to_pair(a.mean, a.mean_low, delta * (nb / n));
    a.m2 = a_m2 + b.m2 + delta2 * na * nb / n;
    a.m3 = a_m3 + b.m3 + delta2 * delta * na * nb * (na - nb) / (n * n) + 3.0 * delta * (na * b.m2 - nb * a_m2) / n;
    a.m4 = a_m4 + b.m4 + delta2 * delta2 * na * nb * (na * na - na * nb + nb * nb) / (n * n * n) +
           6.0 * delta2 * (na * na * b.m2 + nb * nb * a_m2) / (n * n) + 4.0 * delta * (na * b.m3 - nb * a_m3) / n;
}

}  // namespace

void ColumnAccumulator::merge(const ColumnAccumulator& other) {
    if (other.count == 0) return;
    const int64_t n_a = non_null();
    const int64_t n_b = other.non_null();
    const int64_t f_a = finite_count();
    if (kind == ValueKind::UNSET) kind = other.kind;
    count += other.count;
    null_count += other.null_count;
    nan_count += other.nan_count;
    pos_inf_count += other.pos_inf_count;
    neg_inf_count += other.neg_inf_count;
    if (n_b == 0) return;

    if (other.min_value < min_value) min_value = other.min_value;
    if (other.max_value > max_value) max_value = other.max_value;

    if (is_string_kind(kind)) {
        if (n_a == 0) {
            min_len = other.min_len;
            max_len = other.max_len;
            mean_len = other.mean_len;
        } else {
            if (other.min_len < min_len) min_len = other.min_len;
            if (other.max_len > max_len) max_len = other.max_len;
            mean_len += (other.mean_len - mean_len) * static_cast<double>(n_b) / static_cast<double>(n_a + n_b);
        }
    }
    fold_moments(*this, f_a, other.finite_count(),
                 Moments{other.mean, other.mean_low, other.m2, other.m3, other.m4});
}

void ColumnAccumulator::add_numbers(const double* values, size_t k) {
    if (k == 0) return;
    double sum = 0.0;
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < k; ++i) {
        const double x = values[i];
        sum += x;
        if (x < lo) lo = x;
        if (x > hi) hi = x;
    }
    // A NaN or an infinity leaves the plain sum NaN or infinite, and so does a sum past
    // the double range: such a block is rare and goes one value at a time, where the
    // counters take the values that are not finite and the moments stay finite.
    if (!std::isfinite(sum)) {
        for (size_t i = 0; i < k; ++i) add_number(values[i]);
        return;
    }
    const double kd = static_cast<double>(k);
    // An all-equal block must leave m2 exactly 0, as one-at-a-time updates do;
    // sum / k need not give the value back exactly.
    const double centre = lo == hi ? lo : sum / kd;
    double s1 = 0.0, s2 = 0.0, s3 = 0.0, s4 = 0.0;
    for (size_t i = 0; i < k; ++i) {
        const double d = values[i] - centre;
        const double d2 = d * d;
        s1 += d;
        s2 += d2;
        s3 += d2 * d;
        s4 += d2 * d2;
    }
    Moments block{centre, 0.0, s2, s3, s4};
    // The centre is the block mean rounded: on a mean far larger than the spread that
    // rounding is a real shift, and sums about the shifted centre bias the higher moments.
    // The deviations' own mean c measures the shift; the sums about centre + c follow
    // from the power sums by the binomial expansion.
    if (s1 != 0.0) {
        const double c = s1 / kd;
        const double c2 = c * c;
        add_to_pair(block.mean, block.mean_low, c);
        block.m2 = s2 - c * s1;
        block.m3 = s3 - 3.0 * c * s2 + 2.0 * c2 * s1;
        block.m4 = s4 - 4.0 * c * s3 + 6.0 * c2 * s2 - 3.0 * c2 * c * s1;
    }
    const int64_t f_a = finite_count();
    count += static_cast<int64_t>(k);
    if (lo < min_value) min_value = lo;
    if (hi > max_value) max_value = hi;
    fold_moments(*this, f_a, static_cast<int64_t>(k), block);
}

void ColumnAccumulator::add_string_lengths(int64_t k, int64_t total, int64_t shortest, int64_t longest) {
    if (k <= 0) return;
    const int64_t n_a = non_null();
    count += k;
    if (shortest < min_len) min_len = shortest;
    if (longest > max_len) max_len = longest;
    const double block_mean = static_cast<double>(total) / static_cast<double>(k);
    mean_len += (block_mean - mean_len) * static_cast<double>(k) / static_cast<double>(n_a + k);
}

void ColumnAccumulator::finish() {
    reported_mean = 0.0;
    variance = 0.0;
    stddev = 0.0;
    skewness = 0.0;
    kurtosis = 0.0;
    const int64_t n_int = non_null();
    if (n_int < 1) {
        null_pct = 100.0;
        return;
    }
    null_pct = static_cast<double>(null_count) * 100.0 / static_cast<double>(count);
    const double not_a_number = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    if (nan_count > 0 || (pos_inf_count > 0 && neg_inf_count > 0))
        reported_mean = not_a_number;
    else if (pos_inf_count > 0)
        reported_mean = infinity;
    else if (neg_inf_count > 0)
        reported_mean = -infinity;
    else
        reported_mean = mean;
    const int64_t n_finite = finite_count();
    if (n_int >= 2) {
        if (n_finite < n_int) {
            // The spread of values that include a NaN or an infinity is not a number;
            // skewness and kurtosis stay 0 below because stddev fails its test.
            variance = not_a_number;
        } else {
            variance = m2 / (static_cast<double>(n_finite) - 1.0);
        }
        stddev = std::sqrt(variance);
    }
    const double n = static_cast<double>(n_finite);
    // Higher moments only when the spread is real against the values' magnitude:
    // a constant column keeps m2 exactly 0, and rounding noise on a large mean is
    // not a distribution shape.
    const bool spread = stddev > 0.0 && stddev > 1e-10 * std::fabs(mean);
    if (n_finite >= 3 && spread) {
        skewness = n / ((n - 1.0) * (n - 2.0)) * m3 / (stddev * stddev * stddev);
    }
    if (n_finite >= 4 && spread) {
        kurtosis = (n + 1.0) * n / ((n - 1.0) * (n - 2.0) * (n - 3.0)) * m4 / (variance * variance) -
                   3.0 * (n - 1.0) * (n - 1.0) / ((n - 2.0) * (n - 3.0));
    }
}

}  // namespace ostra
