#pragma once
// Pair sums of every pair of numeric columns of one partial state.
//
// A row-by-row update of an array of PairSums records costs a load and store
// of six fields per pair and row. Here each sum is its own array over the upper
// triangle of column slots, and rows are staged in a small block; a flush walks
// each pair once over the whole block with the sums held in registers. Every
// pair still sees its rows in order, so the sums equal the row-by-row ones bit
// for bit. Columns get slots in the order their first value arrives; sums are
// taken about that first value (see PairSums).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "stats/correlation.hpp"
#include "stats/pair_sums.hpp"

namespace ostra {

class PairTable {
public:
    static constexpr size_t BLOCK_ROWS = 16;

    PairTable() = default;
    /// Room for `ncols` columns; the sum arrays are committed lazily by the OS.
    explicit PairTable(size_t ncols);

    /// Slot of `column`, or -1 while it has not had a value.
    int32_t slot_of(size_t column) const { return slot_of_column_[column]; }

    /// Gives `column` a slot, its reference point taken from `first_value`.
    int32_t add_column(size_t column, double first_value);

    /// Stages `value` of the slot's column for the current row, at most once per slot and row.
    /// Does not allocate.
    void set_value(int32_t slot, double value) {
        const size_t cell = row_in_block_ * stride_ + static_cast<size_t>(slot);
        staged_[cell] = value - shift_[slot];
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

    /// Adds the staged rows to the sums.
    void flush();

    /// Adds this table's flushed sums into `matrix`, for the pairs whose two columns it holds.
    void merge_into(PairSumsMatrix& matrix) const;

    size_t columns() const { return capacity_; }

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
    // no values and add zeros to sums nobody reads.
    static constexpr size_t RUN_SLACK = 8;
    size_t capacity_ = 0;
    size_t stride_ = RUN_SLACK;
    size_t used_ = 0;
    size_t row_in_block_ = 0;
    size_t values_in_row_ = 0;  // set_value calls since the last end_row; one per slot at most
    bool block_dense_ = true;   // every staged row had every slot
    std::vector<int32_t> slot_of_column_;
    std::vector<int32_t> column_of_slot_;
    std::vector<double> shift_;
    std::vector<double> staged_;     // BLOCK_ROWS x capacity, shifted values, 0 when absent
    std::vector<uint64_t> present_;  // BLOCK_ROWS x capacity, all ones when present
    std::vector<double> scratch_;    // 3 x capacity, for dense blocks
    Buffer<int64_t> count_;
    Buffer<double> sum_x_, sum_y_, sum_xy_, sum_xx_, sum_yy_;
};

}  // namespace ostra
