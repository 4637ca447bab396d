#pragma once
// Scanning one byte range of a CSV file into a ChunkPartial. A line belongs to
// the range that holds its first byte; a range that starts inside a line
// leaves that line to the range before it.

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "scan/chunk_partial.hpp"

namespace ostra {

inline constexpr int64_t NO_ROW_LIMIT = std::numeric_limits<int64_t>::max();

struct ChunkRange {
    int64_t start = 0;
    int64_t end = 0;
    int64_t max_rows = NO_ROW_LIMIT;  // 0 reads no row
};

/// Scans `range` of the file into `partial`, which it shapes first. `preset_kinds`, when
/// not empty, fixes the kind of every column whose entry is non-zero, so the range
/// treats those columns as the rest of the file does. Never throws for file content;
/// an open or read failure sets partial.read_failed.
void scan_chunk(const std::string& path, const ChunkRange& range, const std::vector<std::string>& column_names,
                char delimiter, char quote, ChunkPartial& partial, const std::vector<uint32_t>& preset_kinds = {});

}  // namespace ostra
