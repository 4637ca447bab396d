#include "stats/pair_table.hpp"

#include <immintrin.h>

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
      stride_(ncols + RUN_SLACK),
      slot_of_column_(ncols, -1),
      staged_(BLOCK_ROWS * stride_, 0.0),
      present_(BLOCK_ROWS * stride_, 0),
      scratch_(3 * ncols) {
    column_of_slot_.reserve(ncols);
    shift_.reserve(ncols);
    const size_t pairs = stride_ * (stride_ - 1) / 2;
    count_ = zeroed<int64_t>(pairs);
    sum_x_ = zeroed<double>(pairs);
    sum_y_ = zeroed<double>(pairs);
    sum_xy_ = zeroed<double>(pairs);
    sum_xx_ = zeroed<double>(pairs);
    sum_yy_ = zeroed<double>(pairs);
}

int32_t PairTable::add_column(size_t column, double first_value) {
    // Rows already staged have no value for the new slot.
    if (row_in_block_ > 0) block_dense_ = false;
    const int32_t slot = static_cast<int32_t>(used_++);
    slot_of_column_[column] = slot;
    column_of_slot_.push_back(static_cast<int32_t>(column));
    shift_.push_back(shift_for(first_value));
    return slot;
}

namespace {

// Where one flush reads and writes. Rows are `stride` apart in the staging block.
struct FlushArgs {
    size_t rows, used, stride;
    const double* staged;
    const uint64_t* present;
    int64_t* cnt;
    double *sx, *sy, *sxy, *sxx, *syy;
};

inline double masked(double v, uint64_t mask) { return std::bit_cast<double>(std::bit_cast<uint64_t>(v) & mask); }

// Sums of slot a against slot b, one pair at a time.
inline void update_pair(const FlushArgs& f, size_t a, size_t b, size_t p) {
    int64_t c = f.cnt[p];
    double x_ = f.sx[p], y_ = f.sy[p], xy = f.sxy[p], xx = f.sxx[p], yy = f.syy[p];
    for (size_t r = 0; r < f.rows; ++r) {
        const uint64_t both = f.present[r * f.stride + a] & f.present[r * f.stride + b];
        const double x = masked(f.staged[r * f.stride + a], both);
        const double y = masked(f.staged[r * f.stride + b], both);
        c += static_cast<int64_t>(both & 1);
        x_ += x;
        y_ += y;
        xy += x * y;
        xx += x * x;
        yy += y * y;
    }
    f.cnt[p] = c;
    f.sx[p] = x_;
    f.sy[p] = y_;
    f.sxy[p] = xy;
    f.sxx[p] = xx;
    f.syy[p] = yy;
}

void flush_block_generic(const FlushArgs& f) {
    for (size_t a = 0; a + 1 < f.used; ++a) {
        const size_t base = PairTable::pair_index(f.stride, a, a + 1);
        for (size_t b = a + 1; b < f.used; ++b) update_pair(f, a, b, base + (b - a - 1));
    }
}

// The vector kernels hold the sums of a run of pairs (a, b), (a, b + 1), ... in
// the lanes of V vectors, one pair per lane, so every pair still adds its rows
// in order and the sums equal the one-pair-at-a-time ones bit for bit. A masked-out
// row adds +0.0, which leaves a sum unchanged.

__attribute__((target("avx2"), always_inline)) inline void run_avx2(const FlushArgs& f, size_t a, size_t b, size_t p) {
    constexpr size_t V = 2, L = 4;
    const double* mask_bits = reinterpret_cast<const double*>(f.present);
    __m256i c[V];
    __m256d x[V], y[V], xy[V], xx[V], yy[V];
    for (size_t v = 0; v < V; ++v) {
        c[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(f.cnt + p + L * v));
        x[v] = _mm256_loadu_pd(f.sx + p + L * v);
        y[v] = _mm256_loadu_pd(f.sy + p + L * v);
        xy[v] = _mm256_loadu_pd(f.sxy + p + L * v);
        xx[v] = _mm256_loadu_pd(f.sxx + p + L * v);
        yy[v] = _mm256_loadu_pd(f.syy + p + L * v);
    }
    for (size_t r = 0; r < f.rows; ++r) {
        const double* u = f.staged + r * f.stride;
        const double* m = mask_bits + r * f.stride;
        const __m256d ua = _mm256_broadcast_sd(u + a);
        const __m256d ma = _mm256_broadcast_sd(m + a);
        for (size_t v = 0; v < V; ++v) {
            const __m256d both = _mm256_and_pd(ma, _mm256_loadu_pd(m + b + L * v));
            const __m256d xa = _mm256_and_pd(ua, both);
            const __m256d yb = _mm256_and_pd(_mm256_loadu_pd(u + b + L * v), both);
            c[v] = _mm256_sub_epi64(c[v], _mm256_castpd_si256(both));  // all ones is -1
            x[v] = _mm256_add_pd(x[v], xa);
            y[v] = _mm256_add_pd(y[v], yb);
            xy[v] = _mm256_add_pd(xy[v], _mm256_mul_pd(xa, yb));
            xx[v] = _mm256_add_pd(xx[v], _mm256_mul_pd(xa, xa));
            yy[v] = _mm256_add_pd(yy[v], _mm256_mul_pd(yb, yb));
        }
    }
    for (size_t v = 0; v < V; ++v) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(f.cnt + p + L * v), c[v]);
        _mm256_storeu_pd(f.sx + p + L * v, x[v]);
        _mm256_storeu_pd(f.sy + p + L * v, y[v]);
        _mm256_storeu_pd(f.sxy + p + L * v, xy[v]);
        _mm256_storeu_pd(f.sxx + p + L * v, xx[v]);
        _mm256_storeu_pd(f.syy + p + L * v, yy[v]);
    }
}

template <size_t V>
__attribute__((target("avx512f"), always_inline)) inline void run_avx512(const FlushArgs& f, size_t a, size_t b,
                                                                          size_t p) {
    constexpr size_t L = 8;
    __m512i c[V];
    __m512d x[V], y[V], xy[V], xx[V], yy[V];
    for (size_t v = 0; v < V; ++v) {
        c[v] = _mm512_loadu_si512(f.cnt + p + L * v);
        x[v] = _mm512_loadu_pd(f.sx + p + L * v);
        y[v] = _mm512_loadu_pd(f.sy + p + L * v);
        xy[v] = _mm512_loadu_pd(f.sxy + p + L * v);
        xx[v] = _mm512_loadu_pd(f.sxx + p + L * v);
        yy[v] = _mm512_loadu_pd(f.syy + p + L * v);
    }
    for (size_t r = 0; r < f.rows; ++r) {
        const double* u = f.staged + r * f.stride;
        const uint64_t* m = f.present + r * f.stride;
        const __m512i ua = _mm512_set1_epi64(std::bit_cast<int64_t>(u[a]));
        const __m512i ma = _mm512_set1_epi64(static_cast<int64_t>(m[a]));
        for (size_t v = 0; v < V; ++v) {
            const __m512i both = _mm512_and_si512(ma, _mm512_loadu_si512(m + b + L * v));
            const __m512d xa = _mm512_castsi512_pd(_mm512_and_si512(ua, both));
            const __m512d yb = _mm512_castsi512_pd(_mm512_and_si512(_mm512_loadu_si512(u + b + L * v), both));
            c[v] = _mm512_sub_epi64(c[v], both);
            x[v] = _mm512_add_pd(x[v], xa);
            y[v] = _mm512_add_pd(y[v], yb);
            xy[v] = _mm512_add_pd(xy[v], _mm512_mul_pd(xa, yb));
            xx[v] = _mm512_add_pd(xx[v], _mm512_mul_pd(xa, xa));
            yy[v] = _mm512_add_pd(yy[v], _mm512_mul_pd(yb, yb));
        }
    }
    for (size_t v = 0; v < V; ++v) {
        _mm512_storeu_si512(f.cnt + p + L * v, c[v]);
        _mm512_storeu_pd(f.sx + p + L * v, x[v]);
        _mm512_storeu_pd(f.sy + p + L * v, y[v]);
        _mm512_storeu_pd(f.sxy + p + L * v, xy[v]);
        _mm512_storeu_pd(f.sxx + p + L * v, xx[v]);
        _mm512_storeu_pd(f.syy + p + L * v, yy[v]);
    }
}

__attribute__((target("avx2"))) void flush_avx2(const FlushArgs& f) {
    for (size_t a = 0; a + 1 < f.used; ++a) {
        const size_t base = PairTable::pair_index(f.stride, a, a + 1) - (a + 1);
        size_t b = a + 1;
        for (; b < f.used; b += 8) run_avx2(f, a, b, base + b);
    }
}

__attribute__((target("avx512f"))) void flush_avx512(const FlushArgs& f) {
    for (size_t a = 0; a + 1 < f.used; ++a) {
        const size_t base = PairTable::pair_index(f.stride, a, a + 1) - (a + 1);
        size_t b = a + 1;
        for (; b + 32 <= f.used; b += 32) run_avx512<4>(f, a, b, base + b);
        for (; b < f.used; b += 8) run_avx512<1>(f, a, b, base + b);
    }
}

void flush_block_avx2(const FlushArgs& f) { flush_avx2(f); }
void flush_block_avx512(const FlushArgs& f) { flush_avx512(f); }

// Kernels are chosen once at run time, so one build runs on any x86-64 (no ifunc:
// its resolver would run before a sanitizer runtime is up).
template <typename Kernel>
Kernel pick_kernel(Kernel avx512, Kernel avx2, Kernel generic) {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return avx512;
    if (__builtin_cpu_supports("avx2")) return avx2;
    return generic;
}

using FlushKernel = void (*)(const FlushArgs&);
const FlushKernel flush_block = pick_kernel<FlushKernel>(flush_block_avx512, flush_block_avx2, flush_block_generic);

// A block in which every row has every column. Then the sums of x, y, x^2 and y^2
// of a pair are the block sums of its two columns, the same for all pairs, and only
// the cross products are per pair: for each column a, the dot products of a with
// every later column are accumulated row by row over a contiguous array, which the
// compiler vectorises. The sums differ from row-by-row adds only by rounding.
__attribute__((always_inline)) inline void flush_dense_body(const FlushArgs& f, double* dot, double* column_sum,
                                                              double* column_square) {
    const size_t k = f.used, rows = f.rows, stride = f.stride;
    for (size_t s = 0; s < k; ++s) {
        column_sum[s] = 0.0;
        column_square[s] = 0.0;
    }
    for (size_t r = 0; r < rows; ++r) {
        const double* u = f.staged + r * stride;
        for (size_t s = 0; s < k; ++s) {
            column_sum[s] += u[s];
            column_square[s] += u[s] * u[s];
        }
    }
    for (size_t a = 0; a + 1 < k; ++a) {
        const size_t n = k - a - 1;
        {
            const double ua = f.staged[a];
            const double* ub = f.staged + a + 1;
            for (size_t t = 0; t < n; ++t) dot[t] = ua * ub[t];
        }
        for (size_t r = 1; r < rows; ++r) {
            const double* u = f.staged + r * stride;
            const double ua = u[a];
            const double* ub = u + a + 1;
            for (size_t t = 0; t < n; ++t) dot[t] += ua * ub[t];
        }
        const size_t p0 = PairTable::pair_index(stride, a, a + 1);
        const double sa = column_sum[a], qa = column_square[a];
        const double* sb = column_sum + a + 1;
        const double* qb = column_square + a + 1;
        const int64_t count = static_cast<int64_t>(rows);
        int64_t* cnt = f.cnt + p0;
        double *sx = f.sx + p0, *sy = f.sy + p0, *sxy = f.sxy + p0, *sxx = f.sxx + p0, *syy = f.syy + p0;
        for (size_t t = 0; t < n; ++t) {
            cnt[t] += count;
            sx[t] += sa;
            sy[t] += sb[t];
            sxy[t] += dot[t];
            sxx[t] += qa;
            syy[t] += qb[t];
        }
    }
}

// One copy of the dense road per instruction set, picked like the masked kernels.
__attribute__((target("avx512f"))) void flush_dense_avx512(const FlushArgs& f, double* d, double* s, double* q) {
    flush_dense_body(f, d, s, q);
}
__attribute__((target("avx2"))) void flush_dense_avx2(const FlushArgs& f, double* d, double* s, double* q) {
    flush_dense_body(f, d, s, q);
}
void flush_dense_generic(const FlushArgs& f, double* d, double* s, double* q) { flush_dense_body(f, d, s, q); }

using DenseKernel = void (*)(const FlushArgs&, double*, double*, double*);
const DenseKernel flush_dense = pick_kernel<DenseKernel>(flush_dense_avx512, flush_dense_avx2, flush_dense_generic);

}  // namespace

void PairTable::flush() {
    if (row_in_block_ == 0) return;
    const FlushArgs args{row_in_block_, used_,        stride_,        staged_.data(), present_.data(), count_.get(),
                         sum_x_.get(),  sum_y_.get(), sum_xy_.get(), sum_xx_.get(),  sum_yy_.get()};
    if (block_dense_)
        flush_dense(args, scratch_.data(), scratch_.data() + capacity_, scratch_.data() + 2 * capacity_);
    else
        flush_block(args);
    block_dense_ = true;
    std::fill(staged_.begin(), staged_.begin() + row_in_block_ * stride_, 0.0);
    std::fill(present_.begin(), present_.begin() + row_in_block_ * stride_, 0);
    row_in_block_ = 0;
}

void PairTable::merge_into(PairSumsMatrix& matrix) const {
    for (size_t a = 0; a < used_; ++a) {
        for (size_t b = a + 1; b < used_; ++b) {
            const size_t p = pair_index(stride_, a, b);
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
