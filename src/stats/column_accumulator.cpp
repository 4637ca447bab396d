#include "stats/column_accumulator.hpp"

#include <cmath>

#include "stats/value_kind.hpp"

namespace ostra {

void ColumnAccumulator::merge(const ColumnAccumulator& other) {
    if (other.count == 0) return;
    const int64_t n_a = non_null();
    const int64_t n_b = other.non_null();
    if (kind == KIND_UNSET) kind = other.kind;
    count += other.count;
    null_count += other.null_count;
    if (n_b == 0) return;

    if (n_a == 0) {
        min_value = other.min_value;
        max_value = other.max_value;
    } else {
        if (other.min_value < min_value) min_value = other.min_value;
        if (other.max_value > max_value) max_value = other.max_value;
    }

    if (is_string_kind(kind)) {
        if (n_a == 0) {
            min_len = other.min_len;
            max_len = other.max_len;
            mean_len = other.mean_len;
            mean = other.mean;
            m2 = other.m2;
            m3 = other.m3;
            m4 = other.m4;
            return;
        }
        if (other.min_len < min_len) min_len = other.min_len;
        if (other.max_len > max_len) max_len = other.max_len;
        mean_len += (other.mean_len - mean_len) * static_cast<double>(n_b) / static_cast<double>(n_a + n_b);
    } else if (n_a == 0) {
        mean = other.mean;
        m2 = other.m2;
        m3 = other.m3;
        m4 = other.m4;
        return;
    }

    const double na = static_cast<double>(n_a);
    const double nb = static_cast<double>(n_b);
    const double n = na + nb;
    const double delta = other.mean - mean;
    const double delta2 = delta * delta;
    const double a_m2 = m2, a_m3 = m3, a_m4 = m4;
    mean = mean + delta * nb / n;
    m2 = a_m2 + other.m2 + delta2 * na * nb / n;
    m3 = a_m3 + other.m3 + delta2 * delta * na * nb * (na - nb) / (n * n) +
         3.0 * delta * (na * other.m2 - nb * a_m2) / n;
    m4 = a_m4 + other.m4 + delta2 * delta2 * na * nb * (na * na - na * nb + nb * nb) / (n * n * n) +
         6.0 * delta2 * (na * na * other.m2 + nb * nb * a_m2) / (n * n) + 4.0 * delta * (na * other.m3 - nb * a_m3) / n;
}

void ColumnAccumulator::add_numbers(const double* values, size_t k) {
    if (k == 0) return;
    ColumnAccumulator block;
    block.kind = kind;
    block.count = static_cast<int64_t>(k);
    double sum = 0.0;
    for (size_t i = 0; i < k; ++i) {
        const double x = values[i];
        sum += x;
        if (x < block.min_value) block.min_value = x;
        if (x > block.max_value) block.max_value = x;
    }
    // An all-equal block must leave m2 exactly 0, as one-at-a-time updates do;
    // sum / k need not give the value back exactly.
    const double mean_k =
        block.min_value == block.max_value && sum == sum ? block.min_value : sum / static_cast<double>(k);
    double s2 = 0.0, s3 = 0.0, s4 = 0.0;
    for (size_t i = 0; i < k; ++i) {
        const double d = values[i] - mean_k;
        const double d2 = d * d;
        s2 += d2;
        s3 += d2 * d;
        s4 += d2 * d2;
    }
    block.mean = mean_k;
    block.m2 = s2;
    block.m3 = s3;
    block.m4 = s4;
    // A string column never gets here, so the length fields stay untouched by the merge.
    merge(block);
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
    final_mean = 0.0;
    variance = 0.0;
    stddev = 0.0;
    skewness = 0.0;
    kurtosis = 0.0;
    const int64_t n_int = non_null();
    if (n_int < 1) {
        null_pct = 100.0;
        return;
    }
    final_mean = mean;
    null_pct = static_cast<double>(null_count) * 100.0 / static_cast<double>(count);
    const double n = static_cast<double>(n_int);
    if (n_int >= 2) {
        variance = m2 / (n - 1.0);
        stddev = std::sqrt(variance);
    }
    // Higher moments only when the spread is real against the values' magnitude:
    // a constant column keeps m2 exactly 0, and rounding noise on a large mean is
    // not a distribution shape.
    const bool spread = stddev > 0.0 && stddev > 1e-10 * std::fabs(mean);
    if (n_int >= 3 && spread) {
        skewness = n / ((n - 1.0) * (n - 2.0)) * m3 / (stddev * stddev * stddev);
    }
    if (n_int >= 4 && spread) {
        kurtosis = (n + 1.0) * n / ((n - 1.0) * (n - 2.0) * (n - 3.0)) * m4 / (variance * variance) -
                   3.0 * (n - 1.0) * (n - 1.0) / ((n - 2.0) * (n - 3.0));
    }
}

}  // namespace ostra
