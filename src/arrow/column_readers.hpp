#pragma once
// The loops that read one column of a batch into its running state (accumulator
// and distinct sketch), and the gathering of a batch's numeric columns into the
// pair table. Which loop runs is decided once per column and batch from the
// column's plan; each loop is compiled once per value type and allocates nothing.
// They read the buffers unchecked: the batch has passed validate_batch.
//
// A window is `rows` rows from slot `start` of the child's buffers, where start is
// the batch's offset plus the child's own.

#include <cstdint>
#include <span>
#include <vector>

#include "arrow/arrow_c_data.hpp"
#include "arrow/format_plan.hpp"
#include "arrow/temporal_text.hpp"
#include "stats/column_accumulator.hpp"
#include "stats/column_extras.hpp"
#include "stats/distinct_sketch.hpp"
#include "stats/pair_table.hpp"

namespace ostra {

/// Reads a window of a column's array as `plan` says into `acc` and `sketch`. A child whose
/// null_count says every row is null, one without a values buffer, and a plan without a
/// reader count every row of the window as null. `extras`, when given, takes each value too.
void read_column(ColumnAccumulator& acc, DistinctSketch sketch, const ColumnPlan& plan, const ArrowArray& child,
                 int64_t start, int64_t rows, ColumnExtras* extras = nullptr);

/// Numbers of a numeric `reader` (bool read as 1 / 0): each valid value to the accumulator
/// and the sketch, the other rows as nulls. The child has a values buffer.
void read_numbers(ColumnAccumulator& acc, DistinctSketch sketch, ValueReader reader, const ArrowArray& child,
                  int64_t start, int64_t rows, ColumnExtras* extras = nullptr);

/// Byte strings of TEXT32 or TEXT64 offsets: each valid value's length and bytes, the other
/// rows as nulls. A pair of offsets that decreases or starts before the data, or a missing
/// data buffer, reads as an empty value. The child has an offsets buffer.
void read_texts(ColumnAccumulator& acc, DistinctSketch sketch, ValueReader reader, const ArrowArray& child,
                int64_t start, int64_t rows, ColumnExtras* extras = nullptr);

/// Dates, times and timestamps as their text (see temporal_text.hpp), read as byte strings.
/// The child has a values buffer of the width `format` says.
void read_temporals(ColumnAccumulator& acc, DistinctSketch sketch, const TemporalFormat& format,
                    const ArrowArray& child, int64_t start, int64_t rows, ColumnExtras* extras = nullptr);

/// Buffers gather_pairs reuses batch after batch, sized once for the column count, so a
/// batch allocates nothing.
struct PairGatherScratch {
    std::vector<uint32_t> paired_columns;  // the pairs' columns with numbers in this batch
    std::vector<int32_t> paired_slots;     // their slots in the pair table
    std::vector<double> block_values;      // a block of rows of each of them
    std::vector<uint8_t> block_valid;      // which of those values are present
};

/// Scratch for batches of `columns` columns.
PairGatherScratch pair_gather_scratch(size_t columns);

/// Stages every row of the batch's window into `pairs`, from each column whose plan takes
/// part in the pairs and that has numbers in this batch (one that its null_count says is
/// all null stays out, whatever its bitmap holds), then flushes the table, so it holds
/// complete sums between batches. `plans` has one plan per column of `array`.
void gather_pairs(PairTable& pairs, PairGatherScratch& scratch, std::span<const ColumnPlan> plans,
                  const ArrowArray& array);

}  // namespace ostra
