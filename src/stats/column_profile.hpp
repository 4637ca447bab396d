#pragma once
#include <cstdint>
#include <string>

#include "stats/result_records.hpp"
#include "stats/column_accumulator.hpp"
#include "stats/distinct_sketch.hpp"

namespace ostra {

/// "int", "float", "str", "bool", "datetime", or "unknown" for any other code.
const char* type_name(uint32_t kind);

/// Builds the published profile of a finished accumulator and its sketch.
ColumnProfile derive_profile(const ColumnAccumulator& accumulator, const DistinctSketch& sketch);

}  // namespace ostra
