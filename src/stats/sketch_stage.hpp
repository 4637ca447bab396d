#pragma once
// Register writes to the distinct sketches of a table's columns, held for a batch of rows
// and applied a column at a time. A wide table's sketches outgrow the caches (16 KB a
// column): written as values come, every value would fetch a line of its own from memory.
// Held back, a column's writes land together, on registers the cache holds while they do,
// and the held writes themselves are written and read in order: a row's writes to a group
// of GROUP columns share one cache line, and a group's rows follow each other. A register
// keeps the maximum rank written to it, which does not depend on the order of the writes:
// the registers end up as they would one write at a time.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "stats/distinct_sketch.hpp"

namespace ostra {

class SketchStage {
public:
    /// Most rows a batch holds.
    static constexpr size_t MAX_ROWS = 4096;
    /// Most rows a batch holds while the sketches stay under FAR_PAST_CACHE_BYTES: a longer
    /// batch's held writes would crowd out what the cache keeps of their registers, and of
    /// the extras, between batches.
    static constexpr size_t NEAR_CACHE_MAX_ROWS = 2048;
    static constexpr size_t FAR_PAST_CACHE_BYTES = size_t{4} << 20;
    /// Fewest rows a batch of a wide table holds, however many columns there are.
    static constexpr size_t MIN_ROWS = 64;
    /// Columns whose writes of one row lie together, and which land together.
    static constexpr size_t GROUP = 16;
    /// Sketches up to this many bytes in all stay in the second-level cache: writes to them
    /// go straight to their registers, which costs less than holding them.
    static constexpr size_t CACHED_SKETCH_BYTES = size_t{512} << 10;
    /// The same when each column also keeps its extras (frequent values and a quantile sketch,
    /// tens of KB a column), which share that cache with the sketches.
    static constexpr size_t CACHED_SKETCH_BYTES_BESIDE_EXTRAS = size_t{128} << 10;

    /// Holds writes to the `columns` sketches whose registers lie back to back at `registers`,
    /// SKETCH_REGISTERS a column, for batches of `rows` rows (none: writes are applied as they
    /// come). `rows` defaults to rows_for the column count.
    SketchStage(uint8_t* registers, size_t columns) : SketchStage(registers, columns, rows_for(columns)) {}
    SketchStage(uint8_t* registers, size_t columns, size_t rows);

    SketchStage(const SketchStage&) = delete;
    SketchStage& operator=(const SketchStage&) = delete;

    /// Adds hash `h` to the sketch of `column` in the current row, now or when the batch is
    /// applied. At most once per column and row.
    void add(size_t column, uint64_t h) {
        if (rows_ == 0) {
            DistinctSketch{registers_ + column * SKETCH_REGISTERS}.add_hash(h);
            return;
        }
        writes_[(column / GROUP) * group_stride_ + row_offset_ + column % GROUP] = write_of(h);
    }

    /// Ends the current row; a full batch is applied.
    void end_row() {
        if (rows_ == 0) return;
        row_offset_ += GROUP;
        if (++row_ == rows_) apply_all();
    }

    /// Applies the writes of the rows held so far and empties the batch: the registers are
    /// then as if each hash had been added as it came.
    void apply_all();

    /// Rows a batch holds when there are `columns`: none while their sketches fit in
    /// `cached_bytes`, else as many as keep the held writes near 32 MB, within MIN_ROWS and
    /// MAX_ROWS (NEAR_CACHE_MAX_ROWS for sketches under FAR_PAST_CACHE_BYTES).
    static size_t rows_for(size_t columns, size_t cached_bytes = CACHED_SKETCH_BYTES);

private:
    // A held write: the register's index above the rank. A place a row leaves empty (the
    // column had no value) holds 0, a rank of 0, or a write of an earlier batch, already
    // applied: applying either changes nothing.
    static uint32_t write_of(uint64_t h) {
        return static_cast<uint32_t>(DistinctSketch::register_of(h) << 8) | DistinctSketch::rank_of(h);
    }

    uint8_t* registers_;
    size_t columns_;
    size_t rows_;
    size_t group_stride_;  // held writes of a group: rows_ rows of GROUP
    size_t row_ = 0;
    size_t row_offset_ = 0;  // row_ * GROUP
    std::unique_ptr<uint32_t[]> writes_;  // group after group, row after row, GROUP a row; zeroed when made
};

}  // namespace ostra
