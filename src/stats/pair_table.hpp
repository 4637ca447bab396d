#pragma once
// Stages the values of numeric columns a block of rows at a time and folds each block
// into a pair pass (see pair_pass.hpp).
//
// A block holds up to block_rows() rows, staged in groups of PANEL rows (see
// staged_cell), so a scanner writing row after row stays within one group. A flush folds
// the block into a state of the pass with all-pairs kernels (see pair_kernels.hpp): every
// column is shifted by a robust value of its own into panels of PANEL columns, the
// block's sums over the rows each pair shares come from matrix products of the shifted
// values plus sums over the rows one column lacks, and each pair is corrected to its own
// shared means; a pair whose correction the rounding bound cannot vouch for is summed
// again exactly, about its own running mean. A value on a row the partner lacks never
// enters a pair, whatever the shift.
//
// A table has a pass of its own, or shares one with the tables of the other ranges of
// a scan. Columns get slots in the order their first value arrives.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "stats/correlation.hpp"
#include "stats/pair_pass.hpp"
#include "stats/pair_sums.hpp"

namespace ostra {

class PairTable {
public:
    /// Most rows a block stages; tables of many columns stage fewer (see block_rows_for).
    static constexpr size_t MAX_BLOCK_ROWS = 2048;
    /// Column slots per panel of the staged block.
    static constexpr size_t PANEL = 8;

    /// A table without columns or pass, until begin_range gives it a pass of its own.
    PairTable();
    /// A table with a pass of its own over `ncols` columns, each of which may take a slot.
    /// `block_rows` 0 takes block_rows_for the column count. Throws PairMemoryError when the
    /// pairs of `ncols` columns do not fit in memory.
    explicit PairTable(size_t ncols, size_t block_rows = 0);
    /// A table that folds into `pass`, which other tables may share.
    explicit PairTable(std::shared_ptr<PairPass> pass, size_t block_rows = 0);
    PairTable(PairTable&&) noexcept;
    PairTable& operator=(PairTable&&) noexcept;
    ~PairTable();

    /// As a range scanner starts: a table with a pass of its own starts afresh over `ncols`
    /// columns. One that shares its pass and began a range before stages nothing from now
    /// on: the range is read again, and its rows are already in the pass. Unless
    /// `from_scratch` says the earlier reading does not stand (it started at a wrong
    /// place) and the table folds into a state of its own: that state is emptied and the
    /// table stages again.
    void begin_range(size_t ncols, bool from_scratch = false);

    /// True when begin_range(ncols, true) restages: a range read again from scratch can
    /// replace what its earlier reading folded.
    bool can_restage() const;

    /// Slot of `column`, or -1 while it has not had a value.
    int32_t slot_of(size_t column) const { return slot_of_column_[column]; }

    /// Gives `column` a slot (the pass's sink slot when the pass takes no more columns).
    /// `first_value` is not needed: pairs centre on their own shared rows.
    int32_t add_column(size_t column, double first_value);

    /// Stages `value` of the slot's column for the current row, at most once per slot and row.
    /// Does not allocate.
    void set_value(int32_t slot, double value) {
        const size_t s = static_cast<size_t>(slot);
        const size_t cell = row_offset_ + (s / PANEL) * (PANEL * PANEL) + s % PANEL;  // see staged_cell
        values_[cell] = value;
        present_[cell] = 1;
        ++values_in_row_;
    }

    /// Ends the current row; rows without any staged value cost nothing.
    void end_row() {
        if (values_in_row_ == 0) return;
        values_in_row_ = 0;
        row_offset_ += PANEL;
        if (++row_ % PANEL == 0) row_offset_ += group_stride_ - PANEL * PANEL;
        if (row_ == block_rows_) flush();
    }

    /// Folds the staged rows into the pass.
    void flush();

    /// Flushes and lets go of the staging memory, as a range ends.
    void finish();

    /// Merges the pass's states into `matrix`, for the pairs whose two columns it holds.
    void merge_into(PairSumsMatrix& matrix) const;

    /// The pass this table folds into (none for a default-made table).
    const std::shared_ptr<PairPass>& pass() const { return pass_; }

    /// Rows a block holds for a pass of `slots` slots: as many as keep one table's staging
    /// near 160 MB, within 64 and MAX_BLOCK_ROWS.
    static size_t block_rows_for(size_t slots);
    /// Bytes one table stages for a pass of `slots` slots.
    static uint64_t staging_bytes(size_t slots);

    /// Position of column pair (i, j), i < j, in a triangle over `n` columns.
    static size_t pair_index(size_t n, size_t i, size_t j) { return i * (2 * n - i - 1) / 2 + (j - i - 1); }

private:
    void stage_into(size_t slots, size_t block_rows);
    void stop_staging();
    void fold();
    void clear_block();

    std::shared_ptr<PairPass> pass_;
    bool shared_ = false;  // pass_ is shared with other tables
    bool began_ = false;   // a range began on this table
    bool off_ = false;     // every column stages into one sink slot that is never folded
    size_t stager_ = 0;  // this table's number in its pass (see PairPass::join)
    size_t requested_rows_ = 0;
    size_t block_rows_ = 0;
    size_t group_stride_ = 0;  // cells of a group of PANEL rows: panels_ * PANEL * PANEL
    size_t panels_ = 0;
    size_t row_ = 0;
    size_t row_offset_ = 0;      // cell of slot 0 in row row_
    size_t values_in_row_ = 0;   // set_value calls since the last end_row; one per slot at most
    size_t high_slot_ = 0;       // 1 + the highest slot, sink aside, this table has staged
    std::vector<int32_t> slot_of_column_;
    // Staging, made with the first value: raw values (stale where absent), presence bytes,
    // and the shifted values the kernels read.
    struct Staging;
    std::unique_ptr<Staging> staging_;
    double* values_ = nullptr;    // into staging_, for set_value
    uint8_t* present_ = nullptr;
};

/// The widest vector kernels the pair tables may use; they are picked at run time from the
/// processor. Capping the pick lets tests run every kernel on one machine. Not thread-safe:
/// call it before any table is flushed.
enum class PairKernels : uint8_t { BEST, AVX2, GENERIC };
void cap_pair_kernels(PairKernels widest);

}  // namespace ostra
