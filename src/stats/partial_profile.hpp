#pragma once
// What a profile knows of some of a table's rows, in a form that merges: per column the
// running statistics, the distinct sketch and the evidence of its kind; the pair sums of
// the numeric columns; the row count. A CSV range and an Arrow batch add to one; the
// partial of other rows of the same columns merges into it; finish_profile makes the
// records of the whole. Column names are not part of it: they are known once, beside it.

#include <cstdint>
#include <string>
#include <vector>

#include "stats/column_accumulator.hpp"
#include "stats/column_extras.hpp"
#include "stats/correlation.hpp"
#include "stats/distinct_sketch.hpp"
#include "stats/pair_table.hpp"
#include "stats/result_records.hpp"

namespace ostra {

struct PartialProfile {
    std::vector<ColumnAccumulator> columns;
    std::vector<uint8_t> sketches;  // columns x SKETCH_REGISTERS, column after column
    // Per column, bits its producer notes about its values' kinds (a CSV range: the classes
    // of its fields), combined by OR; the producer's road reads them.
    std::vector<uint8_t> evidence;
    PairTable pairs;  // numeric values, staged into a pair pass
    int64_t rows = 0;
    // Set before the partial is first reset: whether it keeps each column's extras (quantiles,
    // frequent values, dates), which cost a little time per value.
    bool extended = false;
    std::vector<ColumnExtras> extras;  // per column when extended, else empty

    size_t column_count() const { return columns.size(); }
    DistinctSketch sketch(size_t column) { return {sketches.data() + column * SKETCH_REGISTERS}; }
    const uint8_t* registers(size_t column) const { return sketches.data() + column * SKETCH_REGISTERS; }
};

/// Empties `partial` for `ncols` columns. Its pair table begins a range (see
/// PairTable::begin_range, which `from_scratch` is passed to) and is made first: it grows
/// with the square of the column count, so a table too wide fails before the sketches are
/// zero-filled.
void reset_partial(PartialProfile& partial, size_t ncols, bool from_scratch = false);

/// Adds `from`, the partial of other rows of the same columns, to `into`: rows, statistics,
/// sketches, evidence and the extras when both keep them (else `into` keeps none). Pair sums merge through their pass (see finish_profile). Set the
/// columns' kinds on both first: string lengths and moments merge by kind.
void merge_partial(PartialProfile& into, const PartialProfile& from);
/// merge_partial's work on columns [begin, end) alone, without the rows; `extras`: both
/// partials keep them, and they merge too. Calls on other columns may run at the same time.
void merge_partial_columns(PartialProfile& into, const PartialProfile& from, size_t begin, size_t end, bool extras);

/// What the records say of where the rows came from.
struct ProfileOrigin {
    std::string path;
    std::string name;
    int64_t rows = 0;  // num_rows: the rows read, or a total the caller declared
    bool is_sampled = false;
    double scan_time_ms = 0.0;
};

/// The records of `partial`, its columns' kinds set, named `names`: every column finished,
/// the pairs read from its pass (or from `pair_sums` when given; a column the matrix does
/// not hold is in no pair) and the totals. `pair_rows`, when given, receives the rows behind each
/// correlation, in its order. `partial` is left as it was.
DatasetProfile finish_profile(const PartialProfile& partial, const std::vector<std::string>& names,
                              const ProfileOrigin& origin, const PairSumsMatrix* pair_sums = nullptr,
                              std::vector<int64_t>* pair_rows = nullptr);

/// The report of each column's extras, by the kinds set on `partial`'s columns; empty when
/// it keeps none.
std::vector<ColumnExtrasReport> report_partial_extras(const PartialProfile& partial);

/// The same for statistics kept apart from a partial: `columns`, kinds set, their sketches
/// (column after column) and their merged pair sums. pairs_computed is left true.
DatasetProfile finish_profile(const std::vector<ColumnAccumulator>& columns, const std::vector<uint8_t>& sketches,
                              const std::vector<std::string>& names, const ProfileOrigin& origin,
                              const PairSumsMatrix& pair_sums, std::vector<int64_t>* pair_rows = nullptr);

}  // namespace ostra
