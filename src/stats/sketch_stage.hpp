#pragma once
// Register writes to the distinct sketches of many columns, held per column and applied
// a column at a time. A wide table's sketches outgrow the caches (16 KB a column): written
// as values come, every value would fetch a line of its own from memory. Held back, a
// column's writes land together, on registers the first of them brought in. A register
// keeps the maximum rank written to it, which does not depend on the order of the writes:
// the registers end up as they would one write at a time.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "stats/distinct_sketch.hpp"

namespace ostra {

class SketchStage {
public:
    /// Most writes a column holds back.
    static constexpr size_t MAX_WRITES = 2048;
    /// Fewest writes a column of a wide table holds back, however many columns there are.
    static constexpr size_t MIN_WRITES = 64;
    /// Sketches up to this many bytes in all stay in the second-level cache: writes to them
    /// go straight to their registers, which costs less than holding them.
    static constexpr size_t CACHED_SKETCH_BYTES = size_t{512} << 10;

    /// Holds writes to the `columns` sketches whose registers lie back to back at `registers`,
    /// SKETCH_REGISTERS a column, at most `writes` a column before they are applied (none:
    /// writes are applied as they come). `writes` defaults to writes_for the column count.
    SketchStage(uint8_t* registers, size_t columns) : SketchStage(registers, columns, writes_for(columns)) {}
    SketchStage(uint8_t* registers, size_t columns, size_t writes);

    SketchStage(const SketchStage&) = delete;
    SketchStage& operator=(const SketchStage&) = delete;

    /// Adds hash `h` to the sketch of `column`, now or when the column's writes are applied.
    void add(size_t column, uint64_t h) {
        if (writes_per_column_ == 0) {
            DistinctSketch{registers_ + column * SKETCH_REGISTERS}.add_hash(h);
            return;
        }
        uint32_t& held = held_[column];
        writes_[column * writes_per_column_ + held] = write_of(h);
        if (++held == writes_per_column_) apply(column);
    }

    /// Applies and forgets the writes `column` holds.
    void apply(size_t column);

    /// Applies every column's writes: the registers are then as if each hash had been added
    /// as it came.
    void apply_all();

    /// Writes a column holds back when there are `columns`: none while their sketches fit in
    /// CACHED_SKETCH_BYTES, else as many as keep the stage near 8 MB, within MIN_WRITES and
    /// MAX_WRITES.
    static size_t writes_for(size_t columns);

private:
    // A held write: the register's index above the rank.
    static uint32_t write_of(uint64_t h) {
        return static_cast<uint32_t>(DistinctSketch::register_of(h) << 8) | DistinctSketch::rank_of(h);
    }

    uint8_t* registers_;
    size_t columns_;
    size_t writes_per_column_;
    std::unique_ptr<uint32_t[]> writes_;  // writes_per_column_ a column
    std::unique_ptr<uint32_t[]> held_;    // per column
};

}  // namespace ostra
