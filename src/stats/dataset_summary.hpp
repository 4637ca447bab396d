#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "stats/result_records.hpp"
#include "stats/column_accumulator.hpp"
#include "stats/correlation.hpp"

namespace ostra {

/// Fills columns, num_numeric, num_string, total_null_cells and correlations from finished
/// accumulators named `names`, their sketches (column after column) and the merged pair sums.
/// `pair_rows`, when given, receives the rows behind each correlation, in its order.
void summarize_columns(DatasetProfile& profile, const std::vector<std::string>& names,
                       const std::vector<ColumnAccumulator>& accumulators, const uint8_t* sketches,
                       const PairSumsMatrix& pairs, std::vector<int64_t>* pair_rows = nullptr);
/// The same with the pairs of a pair pass; sets pairs_computed from it.
void summarize_columns(DatasetProfile& profile, const std::vector<std::string>& names,
                       const std::vector<ColumnAccumulator>& accumulators, const uint8_t* sketches,
                       const PairPass& pairs, std::vector<int64_t>* pair_rows = nullptr);

/// Sets total_cells and overall_null_pct from num_rows, num_cols and total_null_cells.
void set_cell_totals(DatasetProfile& profile);

/// The path's last component after '/' or '\\'; the whole path when it has neither.
std::string file_name_of(const std::string& path);

}  // namespace ostra
