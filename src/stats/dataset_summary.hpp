#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "stats/result_records.hpp"
#include "stats/column_accumulator.hpp"
#include "stats/correlation.hpp"

namespace ostra {

/// Fills columns, num_numeric, num_string, total_null_cells and correlations from finished
/// accumulators, their sketches (column after column) and the merged pair sums. Shared by
/// the CSV and the Arrow paths. `pair_rows`, when given, receives the rows behind each
/// correlation, in its order.
void summarize_columns(DatasetProfile& profile, const std::vector<ColumnAccumulator>& accumulators,
                       const uint8_t* sketches, const PairSumsMatrix& pairs,
                       std::vector<int64_t>* pair_rows = nullptr);
/// The same with the pairs of a pair pass; sets pairs_computed from it.
void summarize_columns(DatasetProfile& profile, const std::vector<ColumnAccumulator>& accumulators,
                       const uint8_t* sketches, const PairPass& pairs,
                       std::vector<int64_t>* pair_rows = nullptr);

/// Sets total_cells and overall_null_pct from num_rows, num_cols and total_null_cells.
void set_cell_totals(DatasetProfile& profile);

/// The path's last component after '/' or '\\'; the whole path when it has neither.
std::string file_name_of(const std::string& path);

/// The profile of a finished CSV scan.
DatasetProfile assemble_summary(const std::string& path, const std::vector<ColumnAccumulator>& accumulators,
                                const uint8_t* sketches, const PairSumsMatrix& pairs, int64_t total_rows,
                                double scan_time_ms, bool is_sampled, std::vector<int64_t>* pair_rows = nullptr);
/// The same with the pairs of a pair pass.
DatasetProfile assemble_summary(const std::string& path, const std::vector<ColumnAccumulator>& accumulators,
                                const uint8_t* sketches, const PairPass& pairs, int64_t total_rows,
                                double scan_time_ms, bool is_sampled, std::vector<int64_t>* pair_rows = nullptr);

}  // namespace ostra
