#pragma once
// What a profile run tells beyond its result records: how the rows fitted the header, and
// how many rows stand behind each reported correlation. Kept apart from DatasetProfile,
// whose fields are the public records'.

#include <cstdint>
#include <optional>
#include <vector>

#include "stats/column_extras.hpp"

namespace ostra {

struct ScanDetails {
    /// Rows with fewer fields than the header (their missing fields are nulls); empty where
    /// rows have no field count of their own (Arrow batches).
    std::optional<int64_t> short_rows;
    /// Rows with more fields than the header (the fields past it are not read); empty likewise.
    std::optional<int64_t> long_rows;
    /// Per reported correlation, in the profile's order: the rows where both columns have a value.
    std::vector<int64_t> pair_rows;
    /// Per column, its extras, when the run kept them; else empty.
    std::vector<ColumnExtrasReport> extras;
};

}  // namespace ostra
