#pragma once
// A partial profile as a plain value that can leave the process: what a profile knows of
// some rows of a table (per column the running statistics, the distinct sketch and the
// evidence of its kind; the pair sums; the row count), with the columns' names, and with
// the pair sums taken out of their pass into a matrix. Two such values of the same
// columns over other rows merge into the value of all their rows, on any machine and in
// any order: counts, extremes and sketches exactly, moments and pair sums by their merge
// formulas (the same up to rounding whatever the order). See profile_bytes.hpp for its
// bytes.

#include <cstdint>
#include <string>
#include <vector>

#include "stats/column_accumulator.hpp"
#include "stats/correlation.hpp"
#include "stats/partial_profile.hpp"
#include "stats/result_records.hpp"

namespace ostra {

/// What one byte range of a CSV file learned of the file, kept with its profile so that the
/// ranges merged can be checked to hold every record once, each read as the file's kinds
/// require (see scan/range_profile.hpp).
struct CsvRangeNote {
    int64_t start = 0;          // the byte range asked for: [start, end)
    int64_t end = 0;
    int64_t first_record = -1;  // where its first record started
    int64_t next_record = -1;   // where the record after its last starts
    bool exact_start = false;   // a record was known to start at `start` (else guessed)
    bool pairs_over = false;    // its pair pass met more columns than its cap
    int64_t short_rows = 0;
    int64_t long_rows = 0;
    std::vector<uint8_t> used_paths;  // per column, the path bits its values took
};

/// The CSV ranges a profile holds: the file's shape, as every range saw it, and each range.
struct CsvRanges {
    int64_t header_end = 0;
    int64_t file_size = 0;
    int64_t max_pair_columns = -1;  // the cap every range's pair pass had
    std::vector<CsvRangeNote> ranges;
};

struct PortableProfile {
    /// False for the value of no table at all (nothing was read yet): every other field is
    /// empty, and a merge with it leaves the other side as it is. A table of no rows, or of
    /// no columns, has one.
    bool has_table = false;
    std::vector<std::string> names;
    /// Running statistics, kinds set; the fields finish() publishes are not part of the value.
    std::vector<ColumnAccumulator> columns;
    std::vector<uint8_t> sketches;  // columns x SKETCH_REGISTERS, column after column
    std::vector<uint8_t> evidence;  // per column, combined by OR (see PartialProfile)
    /// False when the pair pass was turned off or passed its cap on columns, on this part
    /// or on any part merged in: then `pairs` is empty and no pair is reported.
    bool pairs_computed = true;
    /// The co-moments of the pairs of int and float columns that have had values, over those
    /// columns; a pair whose columns shared no row has a count of 0.
    PairSumsMatrix pairs;
    int64_t rows = 0;
    /// Per column its extras (quantiles, frequent values, dates), when every part merged in
    /// kept them; else empty.
    std::vector<ColumnExtras> extras;
    /// The byte ranges of a CSV file the rows came from; empty for rows of other sources.
    CsvRanges csv;

    bool from_csv_ranges() const { return !csv.ranges.empty(); }
    size_t column_count() const { return columns.size(); }
    const uint8_t* registers(size_t column) const { return sketches.data() + column * SKETCH_REGISTERS; }
};

/// The value of `partial`, its columns' kinds set, named `names` (one per column), its pairs
/// merged out of its pass (which must have folded every row: flushed).
PortableProfile portable_profile(const PartialProfile& partial, const std::vector<std::string>& names);

/// Why two values cannot merge: they are not of the same columns (count, names, or kinds;
/// a column of no kind, which had no value to read, goes with any kind). Empty when they can.
std::string column_mismatch(const PortableProfile& a, const PortableProfile& b);

/// Adds `from`, the value of other rows of the same columns, to `into`; CSV ranges, which
/// must be of the same file shape, are listed together. Throws
/// std::invalid_argument, having changed nothing, when the columns differ (see
/// column_mismatch) or the row count would pass the 64-bit range (std::bad_alloc may leave
/// the extras part merged). A column of no kind
/// takes the other side's. A pair only one side has (its other side had no value in one
/// of the columns) is that side's. `from` may be `into`.
void merge_portable(PortableProfile& into, const PortableProfile& from);

/// The records of `value` as finish_profile makes them, with `origin` (whose rows are
/// reported as num_rows). `pair_rows`, when given, receives the rows behind each correlation.
DatasetProfile finish_portable(const PortableProfile& value, const ProfileOrigin& origin,
                               std::vector<int64_t>* pair_rows = nullptr);

/// The report of each column's extras; empty when `value` keeps none.
std::vector<ColumnExtrasReport> report_portable_extras(const PortableProfile& value);

}  // namespace ostra
