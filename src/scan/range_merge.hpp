#pragma once
// The steps that turn the partials of a CSV scan's ranges into one profile: settle each
// column's kind from the evidence of every range, tell which ranges must be read again
// with the settled paths, fold the partials together and summarise them. The byte-range
// driver and any other producer of RangePartials share them.

#include <cstdint>
#include <string>
#include <vector>

#include "csv/column_kind.hpp"
#include "scan/range_partial.hpp"
#include "stats/correlation.hpp"
#include "stats/result_records.hpp"
#include "stats/scan_details.hpp"

namespace ostra {

/// Each column's kind and the path its values take, from the SAW_* bits of every field.
struct SettledKinds {
    std::vector<ValueKind> kinds;
    std::vector<ValuePath> paths;
};

/// Settles the kinds from the evidence `partials` gathered (each partial's `seen`, ORed).
SettledKinds settle_kinds(const std::vector<RangePartial>& partials, size_t ncols);

/// True when `partial` sent some column's values another way than its settled path (numbers
/// of a column that turned out str, bool tokens kept out of an int column's pair sums).
bool took_other_paths(const RangePartial& partial, const std::vector<ValuePath>& settled_paths);

/// Sets every column's accumulator kind in `partial` to the settled one (string lengths and
/// moments merge by kind).
void set_kinds(RangePartial& partial, const std::vector<ValueKind>& kinds);

/// Folds `from`, the partial of other rows of the same columns, into `into`: rows (short and
/// long ones too), accumulators, sketches, the evidence seen and the paths taken (not the pair
/// tables). Set both partials'
/// kinds first.
void fold_partial(RangePartial& into, const RangePartial& from);

/// Pair sums over the columns the settled kinds make numeric (int, float), all zero.
PairSumsMatrix numeric_pair_sums(const SettledKinds& settled);

/// The profile of the partials folded into `merged`, whose pairs are merged into `pair_sums`
/// (see numeric_pair_sums): the settled kinds set, the accumulators finished and summarised.
/// `details`, when given, receives the short and long rows and the rows behind each correlation.
DatasetProfile summarise_folded(const std::string& path, RangePartial& merged, const PairSumsMatrix& pair_sums,
                                const SettledKinds& settled, bool is_sampled, double scan_time_ms,
                                ScanDetails* details = nullptr);

/// Sets the settled kinds, folds partials 1.. into partials[0] (rows, accumulators, sketches),
/// Sets the settled kinds, folds partials 1.. into partials[0] (rows, accumulators, sketches),
/// takes the pairs from the pair pass the ranges share (or merges the ranges' own tables over
/// the numeric columns) and summarises. `partials[0]` must carry the column names. `details`,
/// when given, receives the short and long rows of every range and the rows behind each
/// correlation.
DatasetProfile summarise_partials(const std::string& path, std::vector<RangePartial>& partials,
                                  const SettledKinds& settled, bool is_sampled, double scan_time_ms,
                                  ScanDetails* details = nullptr);

}  // namespace ostra
