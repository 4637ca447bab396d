#pragma once
// The merged pair sums of a data set and the selection of the reported pairs.

#include <cstdint>
#include <string>
#include <vector>

#include "stats/result_records.hpp"
#include "stats/pair_sums.hpp"
#include "stats/value_kind.hpp"

namespace ostra {

class PairPass;

/// Pair sums over the upper triangle of a chosen subset of columns (those that can be
/// reported): member k of the subset is column `columns[k]`.
struct PairSumsMatrix {
    std::vector<int32_t> columns;      // ascending column indices
    std::vector<int32_t> member_of;    // column index -> member index, -1 outside the subset
    std::vector<PairSums> sums;        // PairTable::pair_index over the members

    /// Subset of the columns whose flag is set, with zeroed sums.
    static PairSumsMatrix over(const std::vector<bool>& take, size_t ncols);
    size_t size() const { return columns.size(); }
    PairSums& at(size_t member_a, size_t member_b);
    const PairSums& at(size_t member_a, size_t member_b) const;
};

/// Pairs of int/float columns with |r| >= CORRELATION_THRESHOLD, strongest first; column c
/// is named names[c] and is of kind kinds[c]. The matrix holds every int/float column. When
/// `pair_rows` is given it receives, per pair returned and in its order, the rows the
/// two columns share.
std::vector<CorrelationResult> select_correlations(const std::vector<std::string>& names,
                                                   const std::vector<ValueKind>& kinds, const PairSumsMatrix& matrix,
                                                   std::vector<int64_t>* pair_rows = nullptr);

/// The same from a pair pass: none when the pass did not compute its pairs (turned off, or
/// past its cap on columns).
std::vector<CorrelationResult> select_correlations(const std::vector<std::string>& names,
                                                   const std::vector<ValueKind>& kinds, const PairPass& pass,
                                                   std::vector<int64_t>* pair_rows = nullptr);

}  // namespace ostra
