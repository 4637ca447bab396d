#include "stats/column_extras.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <iterator>
#include <utility>

namespace ostra {

void ColumnExtras::add_counted_numbers(const double* x, size_t n) {
    // The counts run two values at a time without a branch (a compare gives a lane of all
    // ones, -1, or of zeros); a block of finite numbers, the usual one, goes to the sketch as
    // it is, any other leaves its values that are not finite out.
    constexpr size_t BLOCK = 256;
    const __m128d zero = _mm_setzero_pd();
    const auto lanes = [](__m128i v) { return _mm_cvtsi128_si64(v) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)); };
    while (n > 0) {
        const size_t m = std::min(n, BLOCK);
        __m128i zero_lanes = _mm_setzero_si128(), negative_lanes = zero_lanes, finite_lanes = zero_lanes;
        size_t i = 0;
        for (; i + 2 <= m; i += 2) {
            const __m128d v = _mm_loadu_pd(x + i);
            zero_lanes = _mm_sub_epi64(zero_lanes, _mm_castpd_si128(_mm_cmpeq_pd(v, zero)));
            negative_lanes = _mm_sub_epi64(negative_lanes, _mm_castpd_si128(_mm_cmplt_pd(v, zero)));
            finite_lanes = _mm_sub_epi64(finite_lanes, _mm_castpd_si128(_mm_cmpeq_pd(_mm_sub_pd(v, v), zero)));
        }
        int64_t zero_count = lanes(zero_lanes), negative_count = lanes(negative_lanes), finite = lanes(finite_lanes);
        for (; i < m; ++i) {
            zero_count += x[i] == 0.0;
            negative_count += x[i] < 0.0;
            finite += x[i] - x[i] == 0.0;
        }
        zeros += zero_count;
        negatives += negative_count;
        if (finite == static_cast<int64_t>(m)) {
            numbers.add_many(x, m);
        } else {
            double kept[BLOCK];
            size_t k = 0;
            for (size_t j = 0; j < m; ++j) {
                kept[k] = x[j];
                k += x[j] - x[j] == 0.0;
            }
            numbers.add_many(kept, k);
        }
        x += m;
        n -= m;
    }
}

void ColumnExtras::add_date_text(const char* data, size_t length) {
    IsoInstant instant;
    if (!parse_iso_instant(data, length, instant)) {
        // One value that is not a date settles it; the instants held so far are of no use.
        all_dates = false;
        dates.clear();
        return;
    }
    ++date_count;
    dates_have_time |= instant.has_time;
    if (instant.micros < date_min) date_min = instant.micros;
    if (instant.micros > date_max) date_max = instant.micros;
    dates.add(static_cast<double>(instant.micros));
}

void ColumnExtras::merge(const ColumnExtras& other) {
    zeros += other.zeros;
    negatives += other.negatives;
    numbers.merge(other.numbers);
    frequent.merge(other.frequent);
    all_dates = all_dates && other.all_dates;
    if (!all_dates) {
        dates.clear();
        return;
    }
    dates_have_time |= other.dates_have_time;
    date_count += other.date_count;
    date_min = std::min(date_min, other.date_min);
    date_max = std::max(date_max, other.date_max);
    dates.merge(other.dates);
}

void histogram_of(const QuantileSketch& sketch, std::vector<double>& edges, std::vector<int64_t>& counts) {
    edges.clear();
    counts.clear();
    if (sketch.count() == 0) return;
    const double low = sketch.quantile(0.0), high = sketch.quantile(1.0);
    if (!(low < high)) return;
    edges.resize(HISTOGRAM_BINS + 1);
    const double width = (high - low) / static_cast<double>(HISTOGRAM_BINS);
    for (size_t i = 0; i < HISTOGRAM_BINS; ++i) edges[i] = low + static_cast<double>(i) * width;
    edges[HISTOGRAM_BINS] = high;
    // Rounding may leave an edge past the next one when the range nears the largest double.
    for (size_t i = 1; i <= HISTOGRAM_BINS; ++i) edges[i] = std::max(edges[i], edges[i - 1]);
    counts.assign(HISTOGRAM_BINS, 0);
    std::vector<std::pair<double, uint64_t>> items;
    sketch.weighted_items(items);
    for (const auto& [x, weight] : items) {
        // The bin is found among the published edges, so a reader binning the values by them
        // gets these counts.
        size_t bin = static_cast<size_t>(std::upper_bound(edges.begin(), edges.end(), x) - edges.begin());
        bin = bin == 0 ? 0 : std::min(bin - 1, HISTOGRAM_BINS - 1);
        counts[bin] += static_cast<int64_t>(weight);
    }
}

ColumnExtrasReport report_extras(const ColumnExtras& extras, ValueKind kind) {
    ColumnExtrasReport out;
    out.zeros = extras.zeros;
    out.negatives = extras.negatives;
    const bool numeric = kind == ValueKind::INT || kind == ValueKind::FLOAT;
    if (numeric && extras.numbers.count() > 0) {
        out.quantiles.resize(std::size(QUANTILE_SHARES));
        extras.numbers.quantiles(QUANTILE_SHARES, std::size(QUANTILE_SHARES), out.quantiles.data());
        out.quantiles_exact = extras.numbers.is_exact();
        histogram_of(extras.numbers, out.histogram_edges, out.histogram_counts);
    }
    out.top_values = extras.frequent.top(TOP_VALUES);
    out.top_values_max_error = extras.frequent.overflowed() ? extras.frequent.max_error() : 0;
    // Past the sketch, a value counted no more than the error bound may be any value that
    // happened to be held: only those surely more frequent are reported.
    std::erase_if(out.top_values, [&](const FrequentValues::Entry& e) { return e.count <= out.top_values_max_error; });
    if (!extras.frequent.overflowed()) out.exact_distinct = static_cast<int64_t>(extras.frequent.size());
    if (kind == ValueKind::STR && extras.all_dates && extras.date_count > 0) {
        out.is_dates = true;
        out.dates_have_time = extras.dates_have_time;
        out.date_min = extras.date_min;
        out.date_max = extras.date_max;
        histogram_of(extras.dates, out.date_histogram_edges, out.date_histogram_counts);
    }
    return out;
}

}  // namespace ostra

namespace ostra {

std::vector<ColumnExtrasReport> report_columns_extras(const std::vector<ColumnAccumulator>& columns,
                                                      const std::vector<ColumnExtras>& extras) {
    std::vector<ColumnExtrasReport> out;
    if (extras.empty() || extras.size() != columns.size()) return out;
    out.reserve(extras.size());
    for (size_t c = 0; c < extras.size(); ++c) {
        out.push_back(report_extras(extras[c], columns[c].kind));
        out.back().nan_count = columns[c].nan_count;
        out.back().infinite_count = columns[c].pos_inf_count + columns[c].neg_inf_count;
    }
    return out;
}

}  // namespace ostra
