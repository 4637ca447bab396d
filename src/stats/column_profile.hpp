#pragma once
#include <cstdint>
#include <string>

#include "stats/result_records.hpp"
#include "stats/column_accumulator.hpp"
#include "stats/distinct_sketch.hpp"
#include "stats/value_kind.hpp"

namespace ostra {

/// A column is flagged for many nulls above this share of its values, in per cent.
inline constexpr double HIGH_NULLS_PCT = 20.0;
/// A column is flagged as high cardinality when its distinct estimate is above this share
/// of its non-null values, in per cent.
inline constexpr double HIGH_CARDINALITY_PCT = 90.0;

/// "int", "float", "str", "bool", "datetime", or "unknown" for a column with no kind.
const char* type_name(ValueKind kind);

/// Builds the published profile of column `name` from its finished accumulator and its sketch.
ColumnProfile derive_profile(const std::string& name, const ColumnAccumulator& accumulator,
                             const DistinctSketch& sketch);

}  // namespace ostra
