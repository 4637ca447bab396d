#pragma once
// The records a profile run hands to Python. Plain values: every producer
// (CSV scan, Arrow profiler) fills them field by field; nothing here
// enforces consistency between fields.

#include <cstdint>
#include <string>
#include <vector>

namespace ostra {

/// One column's profile. Numeric statistics apply to int/float/bool columns,
/// string lengths to str/datetime columns; the others stay 0.
struct ColumnProfile {
    std::string name;
    std::string type_str;
    int64_t total_count = 0;
    int64_t null_count = 0;
    int64_t non_null_count = 0;
    int64_t unique_approx = 0;
    double null_pct = 0.0;
    double unique_pct = 0.0;
    double mean = 0.0;
    double stddev = 0.0;
    double variance = 0.0;
    double skewness = 0.0;
    double kurtosis = 0.0;
    double val_min = 0.0;
    double val_max = 0.0;
    double range = 0.0;
    int64_t min_str_len = 0;
    int64_t max_str_len = 0;
    double mean_str_len = 0.0;
    bool has_high_nulls = false;
    bool is_constant = false;
    bool is_high_cardinality = false;
};

/// A strongly correlated pair of numeric columns; col_a precedes col_b in column order.
struct CorrelationResult {
    std::string col_a;
    std::string col_b;
    double r = 0.0;
    std::string direction;
    std::string strength;
};

/// The whole data set: counts, one ColumnProfile per column, reported pairs strongest first.
struct DatasetProfile {
    std::string file_path;
    std::string file_name;
    int64_t num_rows = 0;
    int64_t num_cols = 0;
    int64_t num_numeric = 0;
    int64_t num_string = 0;
    double overall_null_pct = 0.0;
    int64_t total_null_cells = 0;
    int64_t total_cells = 0;
    double scan_time_ms = 0.0;
    bool is_sampled = false;
    std::vector<ColumnProfile> columns;
    std::vector<CorrelationResult> correlations;
    // False when the pair pass was turned off or met more numeric columns than its cap,
    // so `correlations` holds nothing. Only private entries of the bindings show it.
    bool pairs_computed = true;
};

}  // namespace ostra
