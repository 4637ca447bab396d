#pragma once
// The steps that turn the partials of a CSV scan's ranges into one profile: settle each
// column's kind from the evidence of every range, tell which ranges must be read again
// with the settled paths, fold the partials together and summarise them. The byte-range
// driver and any other producer of ChunkPartials share them.

#include <cstdint>
#include <string>
#include <vector>

#include "csv/column_kind.hpp"
#include "scan/chunk_partial.hpp"
#include "stats/result_records.hpp"

namespace ostra {

/// Each column's kind and the path its values take, from the SAW_* bits of every field.
struct SettledKinds {
    std::vector<ValueKind> kinds;
    std::vector<ValuePath> paths;
};

/// Settles the kinds from the evidence `partials` gathered (each partial's `seen`, ORed).
SettledKinds settle_kinds(const std::vector<ChunkPartial>& partials, size_t ncols);

/// True when `partial` sent some column's values another way than its settled path (numbers
/// of a column that turned out str, bool tokens kept out of an int column's pair sums).
bool took_other_paths(const ChunkPartial& partial, const std::vector<ValuePath>& settled_paths);

/// Sets the settled kinds, folds partials 1.. into partials[0] (rows, accumulators, sketches),
/// takes the pairs from the pair pass the ranges share (or merges the ranges' own passes over
/// the numeric columns) and summarises. `partials[0]` must carry the column names.
DatasetProfile summarise_partials(const std::string& path, std::vector<ChunkPartial>& partials,
                                  const SettledKinds& settled, bool is_sampled, double scan_time_ms);

}  // namespace ostra
