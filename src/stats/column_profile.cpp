#include "stats/column_profile.hpp"

#include <algorithm>

#include "stats/value_kind.hpp"

namespace ostra {

const char* type_name(ValueKind kind) {
    switch (kind) {
        case ValueKind::INT: return "int";
        case ValueKind::FLOAT: return "float";
        case ValueKind::STR: return "str";
        case ValueKind::BOOL: return "bool";
        case ValueKind::DATETIME: return "datetime";
        case ValueKind::UNSET: break;
    }
    return "unknown";
}

ColumnProfile derive_profile(const std::string& name, const ColumnAccumulator& acc, const DistinctSketch& sketch) {
    ColumnProfile p;
    const int64_t n = acc.non_null();
    p.name = name;
    p.type_str = type_name(acc.kind);
    p.total_count = acc.count;
    p.null_count = acc.null_count;
    p.non_null_count = n;
    p.null_pct = acc.null_pct;
    // The sketch's estimate can overshoot by a few per cent; a column never has more
    // distinct values than values, and the flags below follow the clamped count.
    p.unique_approx = std::min(static_cast<int64_t>(sketch.estimate() + 0.5), n);
    p.unique_pct = n > 0 ? static_cast<double>(p.unique_approx) * 100.0 / static_cast<double>(n) : 0.0;
    if (is_numeric_kind(acc.kind)) {
        p.mean = acc.reported_mean;
        p.stddev = acc.stddev;
        p.variance = acc.variance;
        p.skewness = acc.skewness;
        p.kurtosis = acc.kurtosis;
        // NaN is never an extreme: a column of nothing else has none, like one of nulls.
        if (n > acc.nan_count) {
            p.val_min = acc.min_value;
            p.val_max = acc.max_value;
            p.range = acc.max_value - acc.min_value;
        }
    }
    if (is_string_kind(acc.kind) && n > 0) {
        p.min_str_len = acc.min_len;
        p.max_str_len = acc.max_len;
        p.mean_str_len = acc.mean_len;
    }
    p.has_high_nulls = p.null_pct > HIGH_NULLS_PCT;
    p.is_constant = p.unique_approx <= 1;
    p.is_high_cardinality = p.unique_pct > HIGH_CARDINALITY_PCT;
    return p;
}

}  // namespace ostra
