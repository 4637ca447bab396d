#include "stats/pair_table.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

namespace ostra {

void PairTable::FreeDeleter::operator()(void* p) const { std::free(p); }

template <typename T>
PairTable::Buffer<T> PairTable::zeroed(size_t n) {
    // calloc hands out untouched zero pages, so only the pairs of columns that
    // really have values cost memory.
    void* p = std::calloc(n == 0 ? 1 : n, sizeof(T));
    if (!p) throw std::bad_alloc();
    return Buffer<T>(static_cast<T*>(p));
}

PairTable::PairTable(size_t ncols)
    : capacity_(ncols),
      slot_of_column_(ncols, -1),
      staged_(BLOCK_ROWS * ncols, 0.0),
      present_(BLOCK_ROWS * ncols, 0) {
    column_of_slot_.reserve(ncols);
    shift_.reserve(ncols);
    const size_t pairs = ncols < 2 ? 0 : ncols * (ncols - 1) / 2;
    count_ = zeroed<int64_t>(pairs);
    sum_x_ = zeroed<double>(pairs);
    sum_y_ = zeroed<double>(pairs);
    sum_xy_ = zeroed<double>(pairs);
    sum_xx_ = zeroed<double>(pairs);
    sum_yy_ = zeroed<double>(pairs);
}

int32_t PairTable::add_column(size_t column, double first_value) {
    const int32_t slot = static_cast<int32_t>(used_++);
    slot_of_column_[column] = slot;
    column_of_slot_.push_back(static_cast<int32_t>(column));
    shift_.push_back(shift_for(first_value));
    return slot;
}

namespace {

inline double masked(double v, uint64_t mask) { return std::bit_cast<double>(std::bit_cast<uint64_t>(v) & mask); }

// Sums of slot a against slots [b0, b0 + width) over `rows` staged rows.
// width is a compile-time constant so the per-pair sums live in registers.
template <size_t WIDTH>
inline void update_run(size_t rows, size_t stride, const double* staged, const uint64_t* present, size_t a, size_t b0,
                       size_t p0, int64_t* cnt, double* sx, double* sy, double* sxy, double* sxx, double* syy) {
    int64_t c[WIDTH];
    double x_[WIDTH], y_[WIDTH], xy[WIDTH], xx[WIDTH], yy[WIDTH];
    for (size_t t = 0; t < WIDTH; ++t) {
        c[t] = cnt[p0 + t];
        x_[t] = sx[p0 + t];
        y_[t] = sy[p0 + t];
        xy[t] = sxy[p0 + t];
        xx[t] = sxx[p0 + t];
        yy[t] = syy[p0 + t];
    }
    for (size_t r = 0; r < rows; ++r) {
        const double* u = staged + r * stride;
        const uint64_t* m = present + r * stride;
        const double ua = u[a];
        const uint64_t ma = m[a];
        for (size_t t = 0; t < WIDTH; ++t) {
            const uint64_t both = ma & m[b0 + t];
            const double x = masked(ua, both);
            const double y = masked(u[b0 + t], both);
            c[t] += static_cast<int64_t>(both & 1);
            x_[t] += x;
            y_[t] += y;
            xy[t] += x * y;
            xx[t] += x * x;
            yy[t] += y * y;
        }
    }
    for (size_t t = 0; t < WIDTH; ++t) {
        cnt[p0 + t] = c[t];
        sx[p0 + t] = x_[t];
        sy[p0 + t] = y_[t];
        sxy[p0 + t] = xy[t];
        sxx[p0 + t] = xx[t];
        syy[p0 + t] = yy[t];
    }
}

__attribute__((target_clones("avx2", "default"))) void flush_block(size_t rows, size_t used, size_t capacity,
                                                                     const double* staged, const uint64_t* present,
                                                                     int64_t* cnt, double* sx, double* sy, double* sxy,
                                                                     double* sxx, double* syy) {
    for (size_t a = 0; a + 1 < used; ++a) {
        const size_t base = PairTable::pair_index(capacity, a, a + 1);
        size_t b = a + 1;
        for (; b + 8 <= used; b += 8)
            update_run<8>(rows, capacity, staged, present, a, b, base + (b - a - 1), cnt, sx, sy, sxy, sxx, syy);
        for (; b < used; ++b)
            update_run<1>(rows, capacity, staged, present, a, b, base + (b - a - 1), cnt, sx, sy, sxy, sxx, syy);
    }
}

}  // namespace

void PairTable::flush() {
    if (row_in_block_ == 0) return;
    flush_block(row_in_block_, used_, capacity_, staged_.data(), present_.data(), count_.get(), sum_x_.get(),
                sum_y_.get(), sum_xy_.get(), sum_xx_.get(), sum_yy_.get());
    std::fill(staged_.begin(), staged_.begin() + row_in_block_ * capacity_, 0.0);
    std::fill(present_.begin(), present_.begin() + row_in_block_ * capacity_, 0);
    row_in_block_ = 0;
}

void PairTable::merge_into(PairSumsMatrix& matrix) const {
    for (size_t a = 0; a < used_; ++a) {
        for (size_t b = a + 1; b < used_; ++b) {
            const size_t p = pair_index(capacity_, a, b);
            if (count_[p] == 0) continue;
            PairSums s{count_[p], sum_x_[p], sum_y_[p], sum_xy_[p], sum_xx_[p], sum_yy_[p], shift_[a], shift_[b]};
            const int32_t ma = matrix.member_of[static_cast<size_t>(column_of_slot_[a])];
            const int32_t mb = matrix.member_of[static_cast<size_t>(column_of_slot_[b])];
            if (ma < 0 || mb < 0) continue;
            if (ma < mb)
                matrix.at(static_cast<size_t>(ma), static_cast<size_t>(mb)).merge(s);
            else
                matrix.at(static_cast<size_t>(mb), static_cast<size_t>(ma)).merge(s.swapped());
        }
    }
}

}  // namespace ostra
