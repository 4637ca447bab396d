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

/// Settles the kinds from the evidence `partials` gathered (each partial's evidence, ORed).
SettledKinds settle_kinds(const std::vector<RangePartial>& partials, size_t ncols);
/// The same from the evidence of one partial.
SettledKinds settle_kinds(const std::vector<uint8_t>& evidence);

/// True when `partial` sent some column's values another way than its settled path (numbers
/// of a column that turned out str, bool tokens kept out of an int column's pair sums).
bool took_other_paths(const RangePartial& partial, const std::vector<ValuePath>& settled_paths);

/// Sets every column's kind in `partial` to the settled one (string lengths and moments
/// merge by kind).
void set_kinds(PartialProfile& partial, const std::vector<ValueKind>& kinds);

/// Folds `from`, the partial of other rows of the same columns, into `into`: the partial
/// profile (see merge_partial), the short and long rows and the paths taken. Set both
/// partials' kinds first.
void fold_partial(RangePartial& into, const RangePartial& from);

/// Pair sums over the columns the settled kinds make numeric (int, float), all zero.
PairSumsMatrix numeric_pair_sums(const SettledKinds& settled);

/// The profile of the partials folded into `merged`, named `names`, with the settled kinds:
/// its pairs from `pair_sums` when given (see numeric_pair_sums), else from its pass.
/// `details`, when given, receives the short and long rows and the rows behind each correlation.
DatasetProfile summarise_folded(const std::string& path, const std::vector<std::string>& names, RangePartial& merged,
                                const SettledKinds& settled, bool is_sampled, double scan_time_ms,
                                const PairSumsMatrix* pair_sums = nullptr, ScanDetails* details = nullptr);

/// Sets the settled kinds, folds partials 1.. into partials[0], takes the pairs from the pair
/// pass the ranges share (or merges the ranges' own passes over the numeric columns) and
/// summarises. `details`, when given, receives the short and long rows of every range and the
/// rows behind each correlation.
DatasetProfile summarise_partials(const std::string& path, const std::vector<std::string>& names,
                                  std::vector<RangePartial>& partials, const SettledKinds& settled, bool is_sampled,
                                  double scan_time_ms, ScanDetails* details = nullptr);

}  // namespace ostra
