#pragma once
// Co-moments of every pair of numeric columns of one partial state.
//
// Each field of the PairSums state is its own array over the upper triangle of
// column slots, and raw values are staged a block of rows at a time. A flush
// reduces the block to per-pair counts, means and centred sums over the rows the
// pair shares, and folds them into the state with the parallel formulas (see
// PairSums), many pairs to a vector. A block in which every row has every column
// is centred once per column, so each pair costs one dot product; any other block
// is masked per pair, so a value on a row the partner lacks never enters the pair.
// Columns get slots in the order their first value arrives.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "stats/correlation.hpp"
#include "stats/pair_sums.hpp"

namespace ostra {

class PairTable {
public:
    /// Rows staged before a flush folds them in.
    static constexpr size_t BLOCK_ROWS = 64;

    PairTable() = default;
    /// Room for `ncols` columns; the state arrays are committed lazily by the OS.
    explicit PairTable(size_t ncols);

    /// Slot of `column`, or -1 while it has not had a value.
    int32_t slot_of(size_t column) const { return slot_of_column_[column]; }

    /// Gives `column` a slot. `first_value` is not needed: pairs centre on their own shared rows.
    int32_t add_column(size_t column, double first_value);

    /// Stages `value` of the slot's column for the current row, at most once per slot and row.
    /// Does not allocate.
    void set_value(int32_t slot, double value) {
        const size_t cell = row_in_block_ * stride_ + static_cast<size_t>(slot);
        staged_[cell] = value;
        present_[cell] = ~uint64_t{0};
        ++values_in_row_;
    }

    /// Ends the current row; rows without any staged value cost nothing.
    void end_row() {
        if (values_in_row_ == 0) return;
        if (values_in_row_ != used_) block_dense_ = false;
        values_in_row_ = 0;
        if (++row_in_block_ == BLOCK_ROWS) flush();
    }

    /// Folds the staged rows into the pair states.
    void flush();

    /// Merges this table's flushed states into `matrix`, for the pairs whose two columns it holds.
    void merge_into(PairSumsMatrix& matrix) const;

    /// Position of column pair (i, j), i < j, in a triangle over `n` columns.
    static size_t pair_index(size_t n, size_t i, size_t j) { return i * (2 * n - i - 1) / 2 + (j - i - 1); }

private:
    struct FreeDeleter {
        void operator()(void* p) const;
    };
    template <typename T>
    using Buffer = std::unique_ptr<T[], FreeDeleter>;
    template <typename T>
    static Buffer<T> zeroed(size_t n);

    // The staging rows and the triangle are laid out for stride_ = columns + RUN_SLACK
    // slots, so a vector run of pairs may reach past the last column: those lanes see
    // no values, and a pair without shared rows in a block keeps its state.
    static constexpr size_t RUN_SLACK = 8;
    size_t capacity_ = 0;
    size_t stride_ = RUN_SLACK;
    size_t used_ = 0;
    size_t row_in_block_ = 0;
    size_t values_in_row_ = 0;  // set_value calls since the last end_row; one per slot at most
    bool block_dense_ = true;   // every staged row had every slot
    std::vector<int32_t> slot_of_column_;
    std::vector<int32_t> column_of_slot_;
    // Staging is committed lazily too: a table too wide for its pair arrays is
    // refused before it costs memory.
    Buffer<double> staged_;         // BLOCK_ROWS x stride, raw values; stale where absent
    Buffer<uint64_t> present_;      // BLOCK_ROWS x stride, all ones when present
    std::vector<double> scratch_;  // 4 x stride, per-column values of a dense block
    // The PairSums fields over the triangle; the count is a double so that the
    // vector kernels can use it as it is (exact up to 2^53 rows).
    Buffer<double> count_, centre_x_, centre_y_, offset_x_, offset_y_, c_xx_, c_yy_, c_xy_;
};

/// The widest vector kernels the pair table may use; they are picked at run time from the
/// processor. Capping the pick lets tests run every kernel on one machine. Not thread-safe:
/// call it before any table is flushed.
enum class PairKernels : uint8_t { BEST, AVX2, GENERIC };
void cap_pair_kernels(PairKernels widest);

}  // namespace ostra
