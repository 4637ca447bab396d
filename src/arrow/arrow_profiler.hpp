#pragma once
// Profiles a table that arrives as Arrow record batches through the C Data
// Interface, one batch per call, into the same per-column state the CSV scan
// keeps (accumulators, distinct sketches, pair sums), so both ways in give
// profiles built by the same rules.
//
// The two structures of a batch come from outside: every batch is validated
// whole before anything of it is read (see batch_validation.hpp), and a refused
// batch leaves the profiler as it was. After that the buffers are read without
// further checks (see column_readers.hpp). How each column is read is decided
// once, from the first schema's formats (see format_plan.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "arrow/arrow_c_data.hpp"
#include "arrow/batch_validation.hpp"
#include "arrow/column_readers.hpp"
#include "arrow/format_plan.hpp"
#include "stats/result_records.hpp"
#include "stats/scan_details.hpp"
#include "stats/column_accumulator.hpp"
#include "stats/pair_table.hpp"
#include "stats/partial_profile.hpp"
#include "stats/portable_profile.hpp"

namespace ostra {

/// What a profile says of its source beyond the batches' columns.
struct ArrowSource {
    std::string file_path;
    std::string file_name;
    /// Reported as num_rows; without a value, the rows of the batches consumed.
    std::optional<int64_t> total_rows;
    bool is_sampled = false;
    bool extended = false;  // keep each column's extras (see stats/column_extras.hpp)
};

class ArrowProfiler {
public:
    /// A profiler with no columns yet, whose profile reports `file_name` as its file name
    /// and path, and `total_rows` as its row count.
    ArrowProfiler(std::string file_name, int64_t total_rows);
    /// A profiler with no columns yet, whose profile says of its source what `source` says.
    explicit ArrowProfiler(ArrowSource source);

    /// Adds one batch: its ArrowSchema and struct ArrowArray, owned and released by the
    /// caller. The first batch fixes the columns. Throws std::invalid_argument, having
    /// changed nothing, for a batch that is malformed or does not match the first schema.
    /// Allocates only on the first batch.
    void consume_batch(const ArrowSchema& schema, const ArrowArray& array);

    /// The profile of every batch consumed so far. Consumes nothing: may be called any
    /// number of times, before or after more batches. `details`, when given, receives the
    /// rows behind each correlation; short and long rows do not apply to batches and stay empty.
    DatasetProfile finalize(ScanDetails* details = nullptr) const;

    /// What every batch consumed so far adds up to, as a value that merges with the values
    /// of other rows and has bytes (see portable_profile.hpp); the value of no table before
    /// the first batch. Consumes nothing, as finalize.
    PortableProfile portable() const;

    /// Most numeric columns whose pairs are correlated (-1 every one, 0 none); past it no
    /// pair is computed and the profile says so. Only before the first batch: throws
    /// std::invalid_argument after it, or for a value below -1.
    void set_max_pair_columns(int64_t max_pair_columns);

private:
    void init_from_schema(const ArrowSchema& schema);
    void read_batch(const ArrowArray& array);
    void read_column_at(size_t column, const ArrowArray& array);
    void read_pairs(const ArrowArray& array);

    ArrowSource source_;
    int64_t max_pair_columns_ = EVERY_PAIR_COLUMN;
    bool schema_ready_ = false;
    PartialProfile state_;         // the rows of every batch so far; rows held at the int64 limit
    SchemaColumns first_columns_;  // the names, and what every later batch is checked against
    std::vector<ColumnPlan> plans_;
    PairGatherScratch pair_scratch_;  // sized by the first batch
};

}  // namespace ostra
